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
// wake-up, so a connection costs no Qt objects. Each connection reads one
// request, sends one reply and closes.
//
// A connection that sends nothing for the idle time-out is closed without a
// reply; one whose bytes keep arriving is never cut. When the listener is at
// its connection cap, the connection idle the longest makes room.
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
    // On the worker's thread: drops every connection without a reply.
    void closeAll();

    // Any thread: when this worker's longest-idle connection last received
    // bytes (steady clock, nanoseconds); lower is idler, and the maximum
    // when it has nothing to give up.
    qint64 idlestSince() const { return m_idlestSince.load(std::memory_order_relaxed); }
    // Any thread.
    void setWantsBudget() { m_wantsBudget.store(true); }
    void budgetReleased();

private:
    using Clock = std::chrono::steady_clock;
    enum class Phase { reading, waitingForBudget, sending, lingering };

    struct Connection
    {
        explicit Connection(UniqueFd descriptor) : fd(std::move(descriptor)) {}
        UniqueFd fd;
        Phase phase = Phase::reading;
        quint32 watched = 0; // epoll events asked for
        bool inEpollSet = false;
        HTTPRequestCollector collector;
        qint64 charged = 0; // byte budget held
        bool overdraft = false;
        QByteArray reply;
        qsizetype sent = 0;
        bool lingerAfterReply = false;
        Clock::time_point since; // reading: the last bytes; lingering: the reply's end
        std::list<Connection *> *queue = nullptr;
        std::list<Connection *>::iterator position;
    };

    void onEvents();
    void takeInbox();
    void readRequest(Connection &connection);
    // False when the connection has to wait for the budget.
    bool chargeForRead(Connection &connection, qsizetype readSize);
    // Returns what the last read didn't use.
    void trimCharge(Connection &connection);
    void waitForBudget(Connection &connection);
    void resumeBudgetWaiters();
    void finishRequest(Connection &connection, bool peerFinished);
    // `peerDone`: the peer has finished sending, or has sent all the request
    // announced, so nothing more is expected from it.
    void respond(Connection &connection, Reply reply, bool peerDone);
    void sendReply(Connection &connection);
    void drainLingerer(Connection &connection);
    void sweep();
    bool evictIdlest();
    void watch(Connection &connection, quint32 events);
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
    std::unique_ptr<char[]> m_scratch; // a lingerer's discarded bytes
    std::unordered_map<int, std::unique_ptr<Connection>> m_connections;
    // Reading connections, longest idle first; lingerers, oldest first;
    // connections waiting for the budget, in arrival order.
    std::list<Connection *> m_reading;
    std::list<Connection *> m_lingering;
    std::list<Connection *> m_budgetWaiters;

    std::atomic<qint64> m_idlestSince;
    std::atomic<bool> m_wantsBudget{false};
    std::atomic<bool> m_budgetFreed{false};

    std::mutex m_inboxMutex;
    std::vector<UniqueFd> m_inbox;
    int m_evictions = 0; // asked for through the inbox
};

} // namespace velquist::listener_detail
