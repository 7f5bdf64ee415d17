// SPDX-License-Identifier: MIT
#include "capture/listener/capture_engine.h"

#include "capture/listener/connection_worker.h"
#include "capture/listener/ingest_runner.h"
#include "capture/listener/listener_logging.h"
#include "capture/listener/listening_socket.h"

namespace velquist::listener_detail {

Q_LOGGING_CATEGORY(lcListener, "velquist.capture.listener")

CaptureEngine::CaptureEngine(PayloadIngester &ingester, const Limits &limits) : m_ingester(ingester), m_limits(limits)
{
    if (!m_acceptorWake.isValid()) {
        m_error = QStringLiteral("eventfd: %1").arg(errnoText(errno));
        return;
    }
    std::vector<std::unique_ptr<ConnectionWorker>> workers;
    for (int i = 0; i < limits.workerCount; ++i) {
        auto worker = std::make_unique<ConnectionWorker>(*this);
        if (!worker->error().isEmpty()) {
            m_error = worker->error();
            return;
        }
        workers.push_back(std::move(worker));
    }
    const auto startThread = [this](QObject *object, const QString &name) {
        auto thread = std::make_unique<QThread>();
        thread->setObjectName(name);
        object->moveToThread(thread.get());
        thread->start();
        m_threads.push_back(std::move(thread));
    };
    for (size_t i = 0; i < workers.size(); ++i) {
        ConnectionWorker *worker = workers[i].release();
        m_workers.push_back(worker);
        startThread(worker, QStringLiteral("capture worker %1").arg(i));
        QMetaObject::invokeMethod(
            worker, [worker] { worker->begin(); }, Qt::QueuedConnection);
    }
    for (int i = 0; i < limits.ingestThreadCount; ++i) {
        auto *runner = new IngestRunner(*this);
        m_runners.push_back(runner);
        startThread(runner, QStringLiteral("capture ingest %1").arg(i));
    }
}

CaptureEngine::~CaptureEngine()
{
    // Objects are deleted on their own threads as those end.
    for (ConnectionWorker *worker : m_workers)
        worker->deleteLater();
    for (IngestRunner *runner : m_runners)
        runner->deleteLater();
    for (auto &thread : m_threads)
        thread->quit();
    for (auto &thread : m_threads)
        thread->wait();
}

void CaptureEngine::dispatch(UniqueFd connection)
{
    ++m_counters.connections;
    const unsigned index = m_nextWorker.fetch_add(1, std::memory_order_relaxed) % m_workers.size();
    m_workers[index]->adopt(std::move(connection));
}

void CaptureEngine::closeConnections()
{
    for (ConnectionWorker *worker : m_workers)
        QMetaObject::invokeMethod(
            worker, [worker] { worker->closeAll(); }, Qt::BlockingQueuedConnection);
}

void CaptureEngine::countReply(Reply reply)
{
    switch (reply) {
    case Reply::received:
        ++m_counters.received;
        break;
    case Reply::notFound:
        ++m_counters.notFound;
        break;
    case Reply::tooLarge:
        ++m_counters.tooLarge;
        break;
    default:
        ++m_counters.badRequests;
        break;
    }
}

void CaptureEngine::submitIngest(Capture capture, qint64 bytes)
{
    const unsigned index = m_nextRunner.fetch_add(1, std::memory_order_relaxed) % m_runners.size();
    m_runners[index]->submit(std::move(capture), bytes);
}

void CaptureEngine::ingestStarted(qint64 bytes)
{
    m_pendingBytes.fetch_add(bytes);
    const int pending = m_pending.fetch_add(1) + 1;
    int peak = m_counters.peakPending.load(std::memory_order_relaxed);
    while (pending > peak && !m_counters.peakPending.compare_exchange_weak(peak, pending)) { }
}

void CaptureEngine::ingestFinished(qint64 bytes)
{
    m_pendingBytes.fetch_sub(bytes);
    const int pending = m_pending.fetch_sub(1) - 1;
    // Resume below three quarters of the bound, so accepting doesn't flip on
    // and off with every stored row.
    if (m_acceptorPaused.load() && pending <= m_limits.maxPendingIngests * 3 / 4
        && m_pendingBytes.load() <= m_limits.maxPendingBytes * 3 / 4 && m_acceptorPaused.exchange(false))
        m_acceptorWake.signal();
    if (pending == 0) {
        std::lock_guard lock(m_idleMutex);
        if (m_idleHandler)
            m_idleHandler();
    }
}

void CaptureEngine::setIdleHandler(std::function<void()> handler)
{
    std::lock_guard lock(m_idleMutex);
    m_idleHandler = std::move(handler);
}

} // namespace velquist::listener_detail
