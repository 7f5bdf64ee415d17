// SPDX-License-Identifier: MIT
#pragma once

#include "capture/listener/event_fd.h"
#include "capture/listener/replies.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace velquist {
class PayloadIngester;
}

namespace velquist::listener_detail {

class ConnectionWorker;
class IngestRunner;

// What the listener's threads share: the connection workers, the ingest
// runners, the bound on unfinished ingests and the counters. Made at the
// first start() and kept until the listener goes.
class CaptureEngine {
public:
    struct Limits {
        int workerCount;
        int ingestThreadCount;
        int maxPendingIngests;
        qint64 maxPendingBytes;
    };

    CaptureEngine(PayloadIngester &ingester, const Limits &limits);
    ~CaptureEngine();
    CaptureEngine(const CaptureEngine &) = delete;
    CaptureEngine &operator=(const CaptureEngine &) = delete;

    PayloadIngester &ingester() { return m_ingester; }
    // Empty unless the threads' descriptors could not be made.
    const QString &error() const { return m_error; }

    // Hands an accepted connection to the next worker; any thread.
    void dispatch(UniqueFd connection);
    // Closes every open connection without a reply; the owner's thread.
    void closeConnections();

    bool isFull() const
    {
        return m_pending.load() >= m_limits.maxPendingIngests || m_pendingBytes.load() >= m_limits.maxPendingBytes;
    }
    int pendingIngests() const { return m_pending.load(); }
    // Counts an ingest against the bound before its request is answered.
    void ingestStarted(qint64 bytes);
    // Hands a counted ingest to the next ingest runner; any thread.
    void submitIngest(Capture capture, qint64 bytes);
    // Any thread.
    void ingestFinished(qint64 bytes);

    // `handler` runs on the finishing ingest's thread each time the last
    // unfinished ingest ends, until it is replaced by an empty one.
    void setIdleHandler(std::function<void()> handler);

    // The acceptor sets this before it sleeps on a full bound; a finishing
    // ingest that sees it wakes the acceptor through acceptorWake().
    std::atomic<bool> &acceptorPaused() { return m_acceptorPaused; }
    const EventFd &acceptorWake() const { return m_acceptorWake; }

    struct Counters {
        std::atomic<quint64> connections{ 0 };
        std::atomic<quint64> received{ 0 };
        std::atomic<quint64> notFound{ 0 };
        std::atomic<quint64> badRequests{ 0 };
        std::atomic<quint64> tooLarge{ 0 };
        std::atomic<quint64> acceptPauses{ 0 };
        std::atomic<int> peakPending{ 0 };
    };
    Counters &counters() { return m_counters; }
    void countReply(Reply reply);

private:
    PayloadIngester &m_ingester;
    const Limits m_limits;
    std::atomic<int> m_pending{ 0 };
    std::atomic<qint64> m_pendingBytes{ 0 };
    std::atomic<bool> m_acceptorPaused{ false };
    QString m_error;
    EventFd m_acceptorWake; // shared by the successive acceptors
    Counters m_counters;
    std::mutex m_idleMutex;
    std::function<void()> m_idleHandler;

    std::vector<std::unique_ptr<QThread>> m_threads;
    std::vector<ConnectionWorker *> m_workers; // each lives on its thread
    std::vector<IngestRunner *> m_runners; // each lives on its thread
    std::atomic<unsigned> m_nextWorker{ 0 };
    std::atomic<unsigned> m_nextRunner{ 0 };
};

} // namespace velquist::listener_detail
