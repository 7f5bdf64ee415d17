// SPDX-License-Identifier: MIT
#include "capture/listener/ingest_runner.h"

#include "capture/listener/capture_engine.h"
#include "capture/listener/connection_worker.h"
#include "capture/payload_ingester.h"

namespace velquist::listener_detail {

namespace {

// The steps after a stored row (announce, forward), keeping the bounds'
// books; nobody awaits it. It resumes only on the ingest thread, so once
// that thread has ended it is never resumed.
QCoro::Task<> finishIngest(CaptureEngine *engine, PayloadIngester::Stored stored, bool forwarded, qint64 requestBytes)
{
    // Made outside the co_await expression: GCC 12 destroys temporaries
    // built inside one twice.
    QCoro::Task<> rest = engine->ingester().finish(std::move(stored));
    co_await rest;
    engine->ingestFinished(forwarded, requestBytes);
}

Reply replyFor(PayloadIngester::StoreOutcome outcome)
{
    switch (outcome) {
    case PayloadIngester::StoreOutcome::stored:
        return Reply::received;
    case PayloadIngester::StoreOutcome::noSuchApp:
        return Reply::notFound;
    case PayloadIngester::StoreOutcome::failed:
        break;
    }
    return Reply::unavailable;
}

} // namespace

void IngestRunner::submit(Capture capture, qint64 charged, bool overdraft, ConnectionWorker *worker, quint64 serial)
{
    bool wasEmpty;
    {
        std::lock_guard lock(m_queueMutex);
        wasEmpty = m_queue.empty();
        m_queue.push_back(Job{std::move(capture), charged, overdraft, worker, serial});
    }
    // One queued call takes everything that arrives until it runs.
    if (wasEmpty)
        QMetaObject::invokeMethod(
            this, [this] { runQueued(); }, Qt::QueuedConnection);
}

void IngestRunner::runQueued()
{
    std::vector<Job> jobs;
    {
        std::lock_guard lock(m_queueMutex);
        jobs.swap(m_queue);
    }
    for (size_t begin = 0; begin < jobs.size();) {
        size_t end = begin;
        qint64 bytes = 0;
        while (end < jobs.size() && end - begin < kMaxBatchRows
               && (end == begin || bytes + jobs[end].capture.requestSize <= kMaxBatchBytes)) {
            bytes += jobs[end].capture.requestSize;
            ++end;
        }
        storeBatch(std::span(jobs).subspan(begin, end - begin));
        begin = end;
    }
}

void IngestRunner::storeBatch(std::span<Job> jobs)
{
    std::vector<PayloadIngester::Pending> pending;
    pending.reserve(jobs.size());
    for (Job &job : jobs) {
        if (!job.capture.prepared)
            job.capture.prepare();
        pending.push_back({std::move(*job.capture.prepared), std::move(job.capture.receivedAt)});
    }
    std::vector<PayloadIngester::StoreResult> results = m_engine.ingester().store(pending);

    for (size_t i = 0; i < jobs.size(); ++i) {
        const Job &job = jobs[i];
        PayloadIngester::StoreResult &result = results[i];
        // Committed (or not): the sender hears it now, before anything else.
        job.worker->storeFinished(job.serial, replyFor(result.outcome));
        const qint64 requestBytes = job.capture.requestSize;
        // A large request's buffer serves the next one, now that its row
        // holds the body.
        if (requestBytes >= SpareBuffers::minimumCapacity)
            m_engine.spareBuffers().giveBack(std::exchange(pending[i].prepared.bodyBytes, QByteArray()));
        pending[i] = PayloadIngester::Pending();
        const bool forwards = result.stored && result.stored->shouldForward && result.stored->localUrl;
        m_engine.ingestInserted(job.charged, job.overdraft, forwards, requestBytes);
        if (result.stored)
            finishIngest(&m_engine, std::move(*result.stored), forwards, requestBytes);
        else
            m_engine.ingestFinished(false, requestBytes);
    }
}

} // namespace velquist::listener_detail
