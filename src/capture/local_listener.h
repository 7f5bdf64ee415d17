// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

#include <chrono>

#include <memory>

namespace velquist {

class PayloadIngester;

namespace listener_detail {
class CaptureEngine;
class Acceptor;
} // namespace listener_detail

// The local capture endpoint: HTTP/1.1 on one TCP port of every interface,
// IPv4 and IPv6. Each request's body is exactly what its framing says
// (Content-Length, or chunked and decoded) and gets one small JSON reply,
// then a graceful close, unless the next request has already come on the
// connection: that one is served next, in order. The slug is the request's path
// after "/", before any "?" or "#", percent-decoded as UTF-8; the query is
// not stored. The replies:
//   200 {"status":"received"}  the request's row is committed (several rows
//                              may share a commit); its announcement and
//                              forward follow and never delay the reply;
//   404 {"error":"not found"}  no app has the slug (a set of the apps' slugs
//                              is kept in memory), or the target has no slug;
//   503 {"error":"could not store the request"}, with Retry-After: the row
//                              could not be stored (a full disk, the other
//                              program's lock held past the writer's wait,
//                              any SQLite error); capture resumes by itself;
//   413, 400                   too large, or not a request that can be read;
//   408                        too slow to finish the request.
//
// start(), stop(), drain() and the isRunning property belong to the thread
// that owns the object (the GUI thread). Connections are accepted on a
// capture thread and served on worker threads, each with its own event loop;
// ingests run on ingest threads of their own.
//
// Anything on the network can reach the port, so every resource is bounded
// (Limits): open connections (below the descriptor limit, which start()
// raises to its hard maximum; at the cap the longest-idle connection makes
// room), the time a connection may send nothing, the rate of a body, request
// bytes held in memory (while spent, sockets are not read and TCP holds the
// senders back), requests waiting for their rows, and stored payloads
// waiting for their forward. While one of the last two is reached, no new
// connection is accepted; new ones wait in the kernel's backlog. Every
// accepted request that arrives whole is still answered.
//
// Shutting down: drain(), then wait for drained(); destroy the listener
// before the ingester and the database it stores into.
class LocalListener : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)

public:
    static constexpr quint16 defaultPort = 8747;
    // Requests waiting for their rows; also the most rows one commit holds.
    // Measured (bench/README.md): from 16 to 8192 the stored rate was the
    // same; larger bounds only hold more requests in memory and lengthen the
    // replies' tail. 256 still takes a burst of webhooks without a pause.
    static constexpr int defaultMaxPendingIngests = 256;
    // Threads that store requests. The ingester writes in place on them and
    // writes run one at a time anyway; one thread keeps the writer busy
    // without handing it between threads (bench/README.md).
    static constexpr int defaultIngestThreadCount = 1;
    // How long a closed-for-writing connection waits for the peer's end
    // before it is dropped.
    static constexpr int lingerMilliseconds = 5000;
    // Descriptors kept free for everything else (database, forwards, relay).
    static constexpr int minimumReservedDescriptors = 128;

    struct Limits
    {
        // Open connections; 0: the descriptor limit less a reserve. Never
        // more than that.
        int maxConnections = 0;
        // A connection that sends nothing for this long is closed without a
        // reply, as common servers do with a header time-out. The clock runs
        // also while a connection waits for the byte budget.
        std::chrono::milliseconds idleTimeout = std::chrono::seconds(60);
        // Once its header block is in, a request must bring at least
        // minimumBodyRate bytes per second over every period after the first
        // (the grace period), or it is closed without a reply; Apache's
        // request time-out asks as much of a body by default.
        std::chrono::milliseconds bodyRatePeriod = std::chrono::seconds(10);
        qint64 minimumBodyRate = 500;
        // Request bytes received and held in memory across all connections,
        // from the first read until the row is stored. When it is spent, the
        // connection holding at least twice what it brought in its last two
        // rate periods, the most so, is closed to make room.
        qint64 requestByteBudget = 64 * 1024 * 1024;
        // Requests read whole and waiting for their rows.
        int maxUnstoredIngests = defaultMaxPendingIngests;
        // Stored payloads waiting for their forward: with a local service
        // that never answers, each waits out the forward's 10 s limit, so
        // this lets capture go on at ~1 600 requests/s (bench/README.md).
        int maxAwaitingForward = 16384;
        qint64 maxAwaitingForwardBytes = 256 * 1024 * 1024;
    };

    struct Statistics
    {
        quint64 connections = 0; // accepted
        quint64 received = 0; // 200 replies
        quint64 notFound = 0; // 404 replies
        quint64 badRequests = 0; // 400 replies of every kind
        quint64 tooLarge = 0; // 413 replies
        quint64 unavailable = 0; // 503 replies
        quint64 acceptPauses = 0;
        quint64 idleClosed = 0; // closed for sending nothing
        quint64 slowClosed = 0; // closed for a body below the minimum rate
        quint64 evicted = 0; // closed to make room at the connection cap
        quint64 shed = 0; // closed to make room in the byte budget
        quint64 budgetWaits = 0; // reads held back for the byte budget
        quint64 slugReloads = 0; // the apps' slugs read from the database
        int pendingIngests = 0; // started, not finished
        int peakPendingIngests = 0;
        int unstoredIngests = 0;
        int peakUnstoredIngests = 0;
        int awaitingForward = 0;
        int peakAwaitingForward = 0;
        int openConnections = 0;
        int peakOpenConnections = 0;
        int maxConnections = 0; // the cap in force
        qint64 peakBudgetBytes = 0;
    };

    explicit LocalListener(PayloadIngester &ingester, quint16 port = defaultPort, QObject *parent = nullptr);
    LocalListener(PayloadIngester &ingester, quint16 port, const Limits &limits, QObject *parent = nullptr);
    // Stops listening and closes open connections without a reply. Waits
    // only for a batch being stored (a bounded time: the writer's wait for
    // the other program's lock); the later steps of stored requests
    // (announce, forward) that are still running are abandoned. drain()
    // first lets them end.
    ~LocalListener() override;

    bool isRunning() const { return m_isRunning; }
    quint16 port() const { return m_port; }
    // The port actually listened on (differs from port() when that is 0);
    // 0 while not listening.
    quint16 boundPort() const { return m_boundPort; }

    // Starts listening unless a listening socket exists (also a failed one).
    // When the socket can't be made, writes "LocalListener failed to start: "
    // and the error to standard output and stays stopped.
    void start();
    // Closes the listening socket. Accepted connections finish on their own.
    void stop();
    // Stops listening, closes without a reply the connections whose request
    // has not arrived whole, and emits drained() once every ingest this
    // listener started has ended (stored, announced, forwarded, its result
    // stored; the waiting senders have their replies), or once `deadline`
    // has passed, whichever comes first. Never blocks; the signal comes
    // later, once per call (a second call replaces a first one that has not
    // had its signal yet).
    void drain(std::chrono::milliseconds deadline);

    // Tuning for benchmarks and tests; read by the first start().
    void setWorkerCount(int count);
    int workerCount() const { return m_workerCount; }
    void setIngestThreadCount(int count);
    int ingestThreadCount() const { return m_ingestThreadCount; }
    void setMaxPendingIngests(int count);
    int maxPendingIngests() const { return m_limits.maxUnstoredIngests; }
    const Limits &limits() const { return m_limits; }

    Statistics statistics() const;

Q_SIGNALS:
    void isRunningChanged(bool isRunning);
    // After drain(): true when every ingest had ended, false when the
    // deadline came first.
    void drained(bool allIngestsEnded);

private:
    using CaptureEngine = listener_detail::CaptureEngine;
    using Acceptor = listener_detail::Acceptor;

    void setIsRunning(bool isRunning);
    void finishDrain(quint64 drain, bool allIngestsEnded);

    PayloadIngester &m_ingester;
    const quint16 m_port;
    quint16 m_boundPort = 0;
    bool m_isRunning = false;
    int m_workerCount;
    int m_ingestThreadCount = defaultIngestThreadCount;
    Limits m_limits;
    std::unique_ptr<CaptureEngine> m_engine; // workers, created at the first start()
    std::unique_ptr<Acceptor> m_acceptor; // the listening socket while started
    quint64 m_generation = 0; // tells a stale failure report from a current one
    quint64 m_drains = 0;
    quint64 m_drain = 0; // the drain() whose drained() is still to come; 0: none
};

} // namespace velquist
