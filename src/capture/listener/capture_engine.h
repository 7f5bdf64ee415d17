// SPDX-License-Identifier: MIT
#pragma once

#include "capture/listener/event_fd.h"
#include "capture/listener/replies.h"
#include "capture/listener/slug_directory.h"
#include "capture/listener/spare_buffers.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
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
// runners, the apps' slugs, the bounds and the counters. Made at the first
// start() and kept until the listener goes.
//
// Three bounds pause accepting (new connections wait in the kernel's
// backlog): open connections, requests read whole and not yet stored (whose
// senders wait for their reply), and stored payloads waiting for their
// forward. A fourth, the byte budget, holds back reading instead: request
// bytes received and held in memory, from the first read until the row is
// stored.
class CaptureEngine
{
public:
    struct Limits
    {
        int workerCount;
        int ingestThreadCount;
        int maxUnstoredIngests;
        int maxAwaitingForward;
        qint64 maxAwaitingForwardBytes;
        int maxConnections;
        std::chrono::milliseconds idleTimeout;
        qint64 requestByteBudget;
        std::chrono::milliseconds bodyRatePeriod;
        qint64 minimumBodyRate; // bytes per second
    };

    CaptureEngine(PayloadIngester &ingester, const Limits &limits);
    ~CaptureEngine();
    CaptureEngine(const CaptureEngine &) = delete;
    CaptureEngine &operator=(const CaptureEngine &) = delete;

    PayloadIngester &ingester() { return m_ingester; }
    SlugDirectory &slugs() { return m_slugs; }
    const Limits &limits() const { return m_limits; }
    // Empty unless the threads' descriptors could not be made.
    const QString &error() const { return m_error; }

    // Hands an accepted connection to a worker; over the connection cap,
    // to the one holding the longest-idle connection, which closes that one
    // to make room. The acceptor's thread.
    void dispatch(UniqueFd connection);
    // Asks the worker holding the longest-idle connection to close it; for
    // when the process has run out of descriptors. The acceptor's thread.
    void evictIdlest();
    // A worker closed a connection; any thread.
    void connectionClosed();
    // Closes every open connection without a reply; the owner's thread.
    void closeConnections();
    // Closes, without a reply, the connections whose requests have not
    // arrived whole; the owner's thread.
    void closeUnfinishedConnections();

    // Whether the acceptor must pause; `resuming` asks for the lower
    // three-quarter marks, so accepting doesn't flip with every ingest.
    bool isFull(bool resuming = false) const;
    int openConnections() const { return m_open.load(); }
    // Ingests started and not finished.
    int pendingIngests() const { return m_running.load(); }

    // The byte budget, charged with the bytes each read brought. A read
    // starts only while hasRoom(); a connection that can't read waits until
    // release() makes room.
    bool hasRoom() const { return m_budgetUsed.load() < m_limits.requestByteBudget; }
    void charge(qint64 bytes);
    // `overdraft`: the bytes were the overdraft's, which is free again.
    void release(qint64 bytes, bool overdraft = false);
    // One connection at a time may read past the budget, so requests that
    // hold part of it while they wait can't stop every reader for good.
    bool takeOverdraft() { return !m_overdraftTaken.exchange(true); }
    // A worker with connections waiting for the budget asks to be woken,
    // and the worker whose connection holds the most budget for what it
    // brought lately is asked to close it, if one qualifies.
    void wantBudget(ConnectionWorker *worker);
    qint64 budgetInUse() const { return m_budgetUsed.load(); }

    // Counts an ingest against the bound once its request has arrived whole;
    // `charged` is the budget its request holds until it is stored.
    void ingestStarted(qint64 charged);
    // Hands a counted ingest to the next ingest runner, which tells `worker`
    // once the request is stored (or can't be) under `serial`; any thread.
    void submitIngest(Capture capture, qint64 charged, bool overdraft, ConnectionWorker *worker, quint64 serial);
    // The insert step ended: the budget is returned, and a forward may
    // follow. Any thread.
    void ingestInserted(qint64 charged, bool overdraft, bool forwardFollows, qint64 requestBytes);
    // The ingest ended; `forwarded` and `requestBytes` as told to ingestInserted().
    void ingestFinished(bool forwarded, qint64 requestBytes);

    // `handler` runs on the finishing ingest's thread each time the last
    // unfinished ingest ends, until it is replaced by an empty one.
    void setIdleHandler(std::function<void()> handler);

    // The acceptor sets this before it sleeps on a full bound; anything that
    // frees room and sees it wakes the acceptor through acceptorWake().
    std::atomic<bool> &acceptorPaused() { return m_acceptorPaused; }
    const EventFd &acceptorWake() const { return m_acceptorWake; }

    struct Counters
    {
        std::atomic<quint64> connections{0};
        std::atomic<quint64> received{0};
        std::atomic<quint64> notFound{0};
        std::atomic<quint64> badRequests{0};
        std::atomic<quint64> tooLarge{0};
        std::atomic<quint64> acceptPauses{0};
        std::atomic<quint64> idleClosed{0};
        std::atomic<quint64> evicted{0};
        std::atomic<quint64> budgetWaits{0};
        std::atomic<quint64> unavailable{0}; // 503 replies
        std::atomic<quint64> slowClosed{0};
        std::atomic<quint64> shed{0};
        std::atomic<int> peakPending{0};
        std::atomic<int> peakUnstored{0};
        std::atomic<int> peakAwaitingForward{0};
        std::atomic<int> peakConnections{0};
        std::atomic<qint64> peakBudget{0};
    };
    Counters &counters() { return m_counters; }
    SpareBuffers &spareBuffers() { return m_spareBuffers; }
    void countReply(Reply reply);
    int unstoredIngests() const { return m_unstored.load(); }
    int awaitingForward() const { return m_awaitingForward.load(); }

private:
    ConnectionWorker *idlestWorker() const;
    void wakeAcceptorIfRoom();
    static void raisePeak(std::atomic<int> &peak, int value);

    PayloadIngester &m_ingester;
    const Limits m_limits;
    SlugDirectory m_slugs;
    std::atomic<int> m_open{0};
    std::atomic<int> m_running{0};
    std::atomic<int> m_unstored{0};
    std::atomic<int> m_awaitingForward{0};
    std::atomic<qint64> m_awaitingForwardBytes{0};
    std::atomic<qint64> m_budgetUsed{0};
    std::atomic<bool> m_overdraftTaken{false};
    std::atomic<bool> m_acceptorPaused{false};
    QString m_error;
    EventFd m_acceptorWake; // shared by the successive acceptors
    Counters m_counters;
    SpareBuffers m_spareBuffers;
    std::mutex m_idleMutex;
    std::function<void()> m_idleHandler;

    std::vector<std::unique_ptr<QThread>> m_threads;
    std::vector<ConnectionWorker *> m_workers; // each lives on its thread
    std::vector<IngestRunner *> m_runners; // each lives on its thread
    std::atomic<unsigned> m_nextWorker{0};
    std::atomic<unsigned> m_nextRunner{0};
};

} // namespace velquist::listener_detail
