// SPDX-License-Identifier: MIT
#pragma once

#include "capture/http_request_parser.h"
#include "capture/listener/event_fd.h"
#include "capture/listener/replies.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace velquist::listener_detail {

class CaptureEngine;

// Serves the connections handed to it on its own thread: one epoll set,
// watched by the thread's event loop, holds every connection and the inbox's
// wake-up, so a connection costs no Qt objects. Each connection reads a
// request, waits while it is stored, sends its reply and closes, unless the
// next request has already come on it (pipelined): that one is served the
// same way, in order.
//
// A connection that sends nothing for the idle time-out is closed, also
// while it waits for the byte budget: with 408 when it has sent part of a
// request, without a reply otherwise. Once its body has begun, a request
// must bring at least the minimum rate in every rate period after the
// first, or it gets 408 and is closed. When the listener is at its
// connection cap, the connection idle the longest makes room; when the byte
// budget is spent, the one holding the most bytes per byte it brought
// lately goes, if it holds at least twice that.
//
// Memory follows the bytes that came: a read lands in the worker's scratch
// buffer and only its bytes are kept, until a request has grown large enough
// to be read in place.
class ConnectionWorker : public QObject
{
public:
    explicit ConnectionWorker(CaptureEngine &engine);
    ~ConnectionWorker() override;

    // Empty unless the worker could not be set up.
    const QString &error() const { return m_error; }

    // On the worker's thread, once it runs.
    void begin();
    // Any thread. With `evict`, the worker first closes its longest-idle
    // connection; `connection` may then be empty.
    void adopt(UniqueFd connection, bool evict);
    // Any thread: the request of connection `serial` was stored (or not):
    // send `reply`.
    void storeFinished(quint64 serial, Reply reply);
    // Any thread: close the connection that holds the most budget for what
    // it brought lately, if it qualifies.
    void shed();
    // On the worker's thread: drops every connection without a reply.
    void closeAll();
    // On the worker's thread: drops, without a reply, every connection whose
    // request has not arrived whole; those being stored get their replies,
    // and from then on every reply closes its connection.
    void closeUnfinished();

    // Any thread: when this worker's longest-idle connection last received
    // bytes (steady clock, nanoseconds); lower is idler, and the maximum
    // when it has nothing to give up.
    qint64 idlestSince() const { return m_idlestSince.load(std::memory_order_relaxed); }
    // Any thread: the budget its best candidate for shedding holds per byte
    // it brought in its last two rate periods (as of the last sweep).
    qint64 shedScore() const { return m_shedScore.load(std::memory_order_relaxed); }
    // Any thread.
    void setWantsBudget() { m_wantsBudget.store(true); }
    void budgetReleased();

    // A connection goes when it holds at least this many bytes per byte it
    // brought in its last two rate periods: a body arriving at any speed
    // holds about one.
    static constexpr qint64 kShedScore = 2;

private:
    using Clock = std::chrono::steady_clock;
    enum class Phase { reading, storing, sending, lingering };

    struct Connection
    {
        explicit Connection(UniqueFd descriptor) : fd(std::move(descriptor)) {}
        UniqueFd fd;
        Phase phase = Phase::reading;
        quint64 serial = 0;
        quint32 watched = 0; // epoll events asked for
        bool inEpollSet = false;
        HTTPRequestCollector collector;
        qint64 charged = 0; // byte budget held: the bytes the collector holds
        bool overdraft = false;
        QByteArray reply;
        qsizetype sent = 0;
        bool peerFinished = false; // the peer closed its sending side
        bool mayContinue = false; // the request being answered allows another after it
        bool keepOpen = false; // the reply is followed by the next request
        bool lingerAfterReply = false;
        // reading: the last bytes; sending: the last progress; lingering: the reply's end
        Clock::time_point since;
        std::list<Connection *> *queue = nullptr;
        std::list<Connection *>::iterator position;
        // Waiting for the byte budget: not read, idle clock running.
        bool waiting = false;
        std::list<Connection *>::iterator waitPosition;
        // The body's rate, once the header block has arrived; the periods
        // stand still while the connection waits for the budget.
        bool inBody = false;
        Clock::time_point periodStart;
        qint64 periodBytes = 0;
        qint64 lastPeriodBytes = -1; // none before the first period ends
    };

    void onEvents();
    void takeInbox();
    void readRequest(Connection &connection);
    // Reads into the request's buffer, or into the scratch buffer when that
    // would grow a small one; the collector's verdict on the bytes.
    HTTPRequestCollector::Status receive(Connection &connection, ssize_t &received);
    // Charges or returns budget so that the connection holds what its
    // collector holds.
    void settleCharge(Connection &connection);
    // Acts on the collector's verdict; true when the request needs more bytes.
    bool advance(Connection &connection, HTTPRequestCollector::Status status);
    // The header block asked for "100 Continue": a refusal or the interim
    // reply. False when the connection was answered or closed.
    bool answerExpectation(Connection &connection);
    // After a reply that keeps the connection: the next request, from the
    // bytes held and then the socket. Run one after another, never nested.
    void continueWith(Connection &connection);
    void runContinuations();
    // False when the connection has to wait for the budget.
    bool mayRead(Connection &connection);
    void waitForBudget(Connection &connection);
    void stopWaiting(Connection &connection);
    void resumeBudgetWaiters();
    void finishRequest(Connection &connection);
    // `requestWhole`: every byte of the request was read, so the reply may
    // keep the connection for the next one.
    void respond(Connection &connection, Reply reply, bool requestWhole);
    // The reply to a request cut off by a time-out, or a silent close when
    // nothing of a request has come.
    void timeOut(Connection &connection);
    void sendReply(Connection &connection);
    void drainLingerer(Connection &connection);
    void sweep();
    // Ends the rate periods that are over; false when it closed `connection`.
    bool checkRate(Connection &connection, Clock::time_point now);
    static qint64 shedScoreOf(const Connection &connection);
    Connection *shedCandidate() const;
    bool evictIdlest();
    void watch(Connection &connection, quint32 events);
    // A connection not watched for reading reports a reset all the same:
    // take it out of the set until it is watched again.
    void unwatch(Connection &connection);
    // Puts `connection` at the end of `queue` (none: out of every queue).
    void enqueue(Connection &connection, std::list<Connection *> *queue);
    void publishIdlest();
    void returnCharge(Connection &connection);
    // Destroys `connection`.
    void close(Connection &connection);

    CaptureEngine &m_engine;
    QString m_error;
    UniqueFd m_epoll;
    EventFd m_inboxWake;
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_sweepTimer = nullptr;
    std::unique_ptr<char[]> m_scratch; // small reads, and a lingerer's discarded bytes
    std::unordered_map<int, std::unique_ptr<Connection>> m_connections;
    std::unordered_map<quint64, Connection *> m_storing; // by serial
    quint64 m_nextSerial = 0;
    // Reading connections (those waiting for the budget too), longest idle
    // first; lingerers and connections whose peer isn't taking its reply,
    // oldest first; connections waiting for the budget, in arrival order.
    std::list<Connection *> m_reading;
    std::list<Connection *> m_lingering;
    std::list<Connection *> m_budgetWaiters;
    // Connections to go on with, by descriptor and serial (the descriptor
    // may be another connection's by then); those beyond one round's share
    // wait for the next round of events.
    std::vector<std::pair<int, quint64>> m_continuing;
    std::vector<std::pair<int, quint64>> m_deferred;
    bool m_inContinuations = false;
    bool m_draining = false; // no request after the one being answered

    std::atomic<qint64> m_idlestSince;
    std::atomic<qint64> m_shedScore{0};
    std::atomic<bool> m_wantsBudget{false};
    std::atomic<bool> m_budgetFreed{false};

    struct Stored
    {
        quint64 serial;
        Reply reply;
    };
    std::mutex m_inboxMutex;
    std::vector<UniqueFd> m_inbox;
    std::vector<Stored> m_stored;
    int m_evictions = 0; // asked for through the inbox
    int m_sheds = 0;
};

} // namespace velquist::listener_detail
