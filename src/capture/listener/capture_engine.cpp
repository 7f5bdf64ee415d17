// SPDX-License-Identifier: MIT
#include "capture/listener/capture_engine.h"

#include "capture/listener/connection_worker.h"
#include "capture/listener/ingest_runner.h"
#include "capture/listener/listener_logging.h"
#include "capture/listener/listening_socket.h"

#include <algorithm>
#include <limits>

namespace velquist::listener_detail {

Q_LOGGING_CATEGORY(lcListener, "velquist.capture.listener")

CaptureEngine::CaptureEngine(PayloadIngester &ingester, const Limits &limits)
    : m_ingester(ingester),
      m_limits(limits),
      m_slugs(ingester.database().writer()),
      m_spareBuffers(std::min(limits.requestByteBudget, SpareBuffers::maximumKeptBytes))
{
    // On eventfd failure the constructor returns with m_error set, before any worker, runner or
    // thread exists, so every list stays empty.
    if (!m_acceptorWake.isValid()) {
        m_error = QStringLiteral("eventfd: %1").arg(errnoText(errno));
        return;
    }
    // Workers stay in unique_ptrs until all are built, so one that reports an error partway leaves
    // the earlier ones deleted and no thread started.
    std::vector<std::unique_ptr<ConnectionWorker>> workers;
    for (int i = 0; i < limits.workerCount; ++i) {
        auto worker = std::make_unique<ConnectionWorker>(*this);
        if (!worker->error().isEmpty()) {
            m_error = worker->error();
            return;
        }
        workers.push_back(std::move(worker));
    }
    // The object moves to its thread before the thread starts, so its queued calls and its later
    // deleteLater() run there; m_threads owns every thread.
    const auto startThread = [this](QObject *object, const QString &name) {
        auto thread = std::make_unique<QThread>();
        thread->setObjectName(name);
        object->moveToThread(thread.get());
        thread->start();
        m_threads.push_back(std::move(thread));
    };
    // From here m_workers holds raw pointers; each worker is deleted through deleteLater() in the
    // destructor, and begin() is queued so it runs on the worker's own thread.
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
    // Closed while every worker is alive: a close returns budget, which
    // wakes the other workers.
    closeConnections();
    // Objects are deleted on their own threads as those end. The ingest
    // threads end first: a batch being stored finishes (its writes wait for
    // the other program's lock a bounded time) and tells the workers, which
    // are still there; queued requests are dropped unanswered, and the later
    // steps of stored ones (announce, forward) are abandoned, never resumed.
    for (IngestRunner *runner : m_runners)
        runner->deleteLater();
    // Ingest threads are told apart from worker threads only by this name prefix, given in the
    // constructor; all are quit before any is waited on, so they wind down together.
    for (auto &thread : m_threads) {
        if (thread->objectName().startsWith(QLatin1String("capture ingest")))
            thread->quit();
    }
    for (auto &thread : m_threads) {
        if (thread->objectName().startsWith(QLatin1String("capture ingest")))
            thread->wait();
    }
    for (ConnectionWorker *worker : m_workers)
        worker->deleteLater();
    // Quits every thread, including the ingest threads already ended, then waits, so each worker's
    // deleteLater() runs before its thread stops.
    for (auto &thread : m_threads)
        thread->quit();
    for (auto &thread : m_threads)
        thread->wait();
}

void CaptureEngine::dispatch(UniqueFd connection)
{
    ++m_counters.connections;
    // The count rises before the comparison, so with maxConnections 100 the 101st connection sees
    // open 101 and goes to the idlest worker with eviction asked; below that, workers take turns
    // by a relaxed counter modulo their number.
    const int open = m_open.fetch_add(1) + 1;
    raisePeak(m_counters.peakConnections, open);
    if (open > m_limits.maxConnections) {
        if (ConnectionWorker *worker = idlestWorker()) {
            worker->adopt(std::move(connection), true);
            return;
        }
    }
    const unsigned index = m_nextWorker.fetch_add(1, std::memory_order_relaxed) % m_workers.size();
    m_workers[index]->adopt(std::move(connection), false);
}

void CaptureEngine::evictIdlest()
{
    // An empty UniqueFd with eviction asked makes the idlest worker close a connection without
    // taking a new one.
    if (ConnectionWorker *worker = idlestWorker())
        worker->adopt(UniqueFd(), true);
}

// The smallest idlestSince() wins and a tie keeps the earlier worker; with no workers the result
// is null.
ConnectionWorker *CaptureEngine::idlestWorker() const
{
    ConnectionWorker *idlest = nullptr;
    qint64 oldest = std::numeric_limits<qint64>::max();
    for (ConnectionWorker *worker : m_workers) {
        const qint64 since = worker->idlestSince();
        if (since < oldest) {
            oldest = since;
            idlest = worker;
        }
    }
    return idlest;
}

void CaptureEngine::connectionClosed()
{
    m_open.fetch_sub(1);
    wakeAcceptorIfRoom();
}

void CaptureEngine::closeConnections()
{
    // BlockingQueuedConnection waits until each worker has run closeAll() on its own thread, so
    // this must not be called from a worker thread.
    for (ConnectionWorker *worker : m_workers)
        QMetaObject::invokeMethod(
            worker, [worker] { worker->closeAll(); }, Qt::BlockingQueuedConnection);
}

void CaptureEngine::closeUnfinishedConnections()
{
    for (ConnectionWorker *worker : m_workers)
        QMetaObject::invokeMethod(
            worker, [worker] { worker->closeUnfinished(); }, Qt::BlockingQueuedConnection);
}

bool CaptureEngine::isFull(bool resuming) const
{
    // Below the connection cap a worker evicts to make room; this far above
    // it none could, and accepting waits for closes.
    constexpr int evictionSlack = 64;
    // Pausing and resuming use different marks: with a limit of 100 accepting pauses at 100 and
    // resumes only once the value is 75 or less; the connection count has no resume mark.
    const auto over = [resuming](qint64 value, qint64 limit) {
        return resuming ? value > limit * 3 / 4 : value >= limit;
    };
    return over(m_unstored.load(), m_limits.maxUnstoredIngests)
        || over(m_awaitingForward.load(), m_limits.maxAwaitingForward)
        || over(m_awaitingForwardBytes.load(), m_limits.maxAwaitingForwardBytes)
        || m_open.load() >= m_limits.maxConnections + evictionSlack;
}

void CaptureEngine::wakeAcceptorIfRoom()
{
    // The exchange lets just one of several callers that find room at once clear the pause and
    // signal the acceptor.
    if (m_acceptorPaused.load() && !isFull(true) && m_acceptorPaused.exchange(false))
        m_acceptorWake.signal();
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
    case Reply::unavailable:
        ++m_counters.unavailable;
        break;
    case Reply::timedOut:
        break; // counted as closed for idleness or a slow body
    // Any other reply is counted as a bad request.
    default:
        ++m_counters.badRequests;
        break;
    }
}

void CaptureEngine::charge(qint64 bytes)
{
    const qint64 used = m_budgetUsed.fetch_add(bytes) + bytes;
    qint64 peak = m_counters.peakBudget.load(std::memory_order_relaxed);
    // compare_exchange_weak reloads peak when it fails, so the loop ends once the stored peak is
    // at least used.
    while (used > peak && !m_counters.peakBudget.compare_exchange_weak(peak, used)) {}
}

void CaptureEngine::release(qint64 bytes, bool overdraft)
{
    // The overdraft is handed back even when no bytes are; only then, or with bytes to return, are
    // the workers told.
    if (overdraft)
        m_overdraftTaken.store(false);
    if (bytes <= 0 && !overdraft)
        return;
    m_budgetUsed.fetch_sub(bytes);
    for (ConnectionWorker *worker : m_workers)
        worker->budgetReleased();
}

void CaptureEngine::wantBudget(ConnectionWorker *worker)
{
    ++m_counters.budgetWaits;
    worker->setWantsBudget();
    ConnectionWorker *holder = nullptr;
    // Only a worker scoring kShedScore or more can be asked to shed; the highest score wins, a tie
    // keeps the earlier worker, and with none high enough nothing is shed.
    qint64 worst = ConnectionWorker::kShedScore - 1;
    for (ConnectionWorker *candidate : m_workers) {
        if (const qint64 score = candidate->shedScore(); score > worst) {
            worst = score;
            holder = candidate;
        }
    }
    if (holder)
        holder->shed();
}

void CaptureEngine::submitIngest(Capture capture, qint64 charged, bool overdraft, ConnectionWorker *worker,
                                 quint64 serial)
{
    // Runners take turns the same way workers do in dispatch().
    const unsigned index = m_nextRunner.fetch_add(1, std::memory_order_relaxed) % m_runners.size();
    m_runners[index]->submit(std::move(capture), charged, overdraft, worker, serial);
}

void CaptureEngine::raisePeak(std::atomic<int> &peak, int value)
{
    int seen = peak.load(std::memory_order_relaxed);
    while (value > seen && !peak.compare_exchange_weak(seen, value)) {}
}

void CaptureEngine::ingestStarted(qint64)
{
    // Each counter rises by one and its peak follows the new value.
    raisePeak(m_counters.peakUnstored, m_unstored.fetch_add(1) + 1);
    raisePeak(m_counters.peakPending, m_running.fetch_add(1) + 1);
}

void CaptureEngine::ingestInserted(qint64 charged, bool overdraft, bool forwardFollows, qint64 requestBytes)
{
    // Forward counts added here are taken off in ingestFinished() only when it is told the capture
    // was forwarded, with the same requestBytes.
    if (forwardFollows) {
        m_awaitingForwardBytes.fetch_add(requestBytes);
        raisePeak(m_counters.peakAwaitingForward, m_awaitingForward.fetch_add(1) + 1);
    }
    m_unstored.fetch_sub(1);
    release(charged, overdraft);
    wakeAcceptorIfRoom();
}

void CaptureEngine::ingestFinished(bool forwarded, qint64 requestBytes)
{
    if (forwarded) {
        m_awaitingForwardBytes.fetch_sub(requestBytes);
        m_awaitingForward.fetch_sub(1);
        wakeAcceptorIfRoom();
    }
    // fetch_sub returns the old value, so 1 means this was the last running ingest; the handler
    // runs on this thread with m_idleMutex held, so it must not call setIdleHandler().
    if (m_running.fetch_sub(1) == 1) {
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
