// SPDX-License-Identifier: MIT
#include "capture/listener/ingest_runner.h"

#include "capture/listener/capture_engine.h"
#include "capture/payload_ingester.h"

#include <QScopeGuard>

namespace velquist::listener_detail {

namespace {

// Runs one ingest and keeps the bounds' books; nobody awaits it.
QCoro::Task<> runIngest(CaptureEngine *engine, Capture capture, qint64 charged, bool overdraft)
{
    const qint64 requestBytes = capture.requestSize;
    bool forwarded = false;
    const auto finished = qScopeGuard([&] { engine->ingestFinished(forwarded, requestBytes); });
    if (!capture.prepared)
        capture.prepare();
    // A large request's buffer serves the next one once its row is stored
    // (the ingester lets go of it before it says so).
    QByteArray buffer = requestBytes >= SpareBuffers::minimumCapacity ? capture.prepared->bodyBytes : QByteArray();
    // Made outside the co_await expression: GCC 12 destroys temporaries
    // built inside one twice.
    QCoro::Task<> ingest = engine->ingester().ingest(
        std::move(*capture.prepared), QDateTime::currentDateTimeUtc(), [&](bool forwardFollows) {
            forwarded = forwardFollows;
            if (!buffer.isNull())
                engine->spareBuffers().giveBack(std::exchange(buffer, QByteArray()));
            engine->ingestInserted(charged, overdraft, forwardFollows, requestBytes);
        });
    co_await ingest;
}

} // namespace

void IngestRunner::submit(Capture capture, qint64 charged, bool overdraft)
{
    bool wasEmpty;
    {
        std::lock_guard lock(m_queueMutex);
        wasEmpty = m_queue.empty();
        m_queue.push_back(Job{std::move(capture), charged, overdraft});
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
    for (Job &job : jobs)
        runIngest(&m_engine, std::move(job.capture), job.charged, job.overdraft);
}

} // namespace velquist::listener_detail
