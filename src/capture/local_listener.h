// SPDX-License-Identifier: MIT
#pragma once

#include <QDeadlineTimer>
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
// IPv4 and IPv6. Each connection carries exactly one request, which gets one
// small JSON reply and a graceful close. A request for "/" + a slug is
// answered 200 at once and handed to the ingester afterwards, whether or not
// an app has that slug.
//
// start(), stop() and the isRunning property belong to the thread that owns
// the object (the GUI thread). Connections are accepted on a capture thread
// and served on worker threads, each with its own event loop; ingests run on
// ingest threads of their own.
//
// Anything on the network can reach the port, so every resource is bounded
// (Limits): open connections (below the descriptor limit, which start()
// raises to its hard maximum; at the cap the longest-idle connection makes
// room), the time a connection may send nothing, request bytes held in memory
// (while spent, sockets are not read and TCP holds the senders back),
// acknowledged requests not yet stored, and stored payloads waiting for their
// forward. While one of the last two is reached, no new connection is
// accepted; new ones wait in the kernel's backlog. Every accepted request
// that arrives whole is still answered.
class LocalListener : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)

public:
    static constexpr quint16 defaultPort = 8747;
    // Measured (bench/README.md): from 16 to 8192 the stored rate is the
    // same; larger bounds only hold more acknowledged, unstored requests in
    // memory and lengthen the replies' tail. 256 still takes a burst of
    // webhooks without a pause.
    static constexpr int defaultMaxPendingIngests = 256;
    // Threads that start ingests. The ingester writes in place on them and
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
        // reply, as common servers do with a header time-out.
        std::chrono::milliseconds idleTimeout = std::chrono::seconds(60);
        // Request bytes in memory across all connections, from the first
        // read until the row is stored.
        qint64 requestByteBudget = 64 * 1024 * 1024;
        // Acknowledged requests not yet stored (lost if the process died).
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
        quint64 acceptPauses = 0;
        quint64 idleClosed = 0; // closed for sending nothing
        quint64 evicted = 0; // closed to make room
        quint64 budgetWaits = 0; // reads held back for the byte budget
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
    // Closes open connections without a reply and waits for the ingests it
    // started, running this thread's event loop meanwhile.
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

    // Tuning for benchmarks and tests; read by the first start().
    void setWorkerCount(int count);
    int workerCount() const { return m_workerCount; }
    void setIngestThreadCount(int count);
    int ingestThreadCount() const { return m_ingestThreadCount; }
    void setMaxPendingIngests(int count);
    int maxPendingIngests() const { return m_limits.maxUnstoredIngests; }
    const Limits &limits() const { return m_limits; }

    Statistics statistics() const;

    // Runs this thread's event loop until no ingest started by this listener
    // is unfinished (woken by the last one to finish, not by polling); false
    // when the deadline passed first.
    bool waitForIngests(QDeadlineTimer deadline = QDeadlineTimer::Forever);

Q_SIGNALS:
    void isRunningChanged(bool isRunning);

private:
    using CaptureEngine = listener_detail::CaptureEngine;
    using Acceptor = listener_detail::Acceptor;

    void setIsRunning(bool isRunning);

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
};

} // namespace velquist
