// SPDX-License-Identifier: MIT
#pragma once

#include "capture/http_request_parser.h"
#include "capture/listener/event_fd.h"
#include "capture/listener/replies.h"

#include <QObject>

#include <chrono>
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
class ConnectionWorker : public QObject {
public:
    explicit ConnectionWorker(CaptureEngine &engine);
    ~ConnectionWorker() override;

    // Empty unless the worker could not be set up.
    const QString &error() const { return m_error; }

    // On the worker's thread, once it runs.
    void begin();
    // Any thread.
    void adopt(UniqueFd connection);
    // On the worker's thread: drops every connection without a reply.
    void closeAll();

private:
    using Clock = std::chrono::steady_clock;
    enum class Phase { reading, sending, lingering };

    struct Connection {
        explicit Connection(UniqueFd descriptor) : fd(std::move(descriptor)) { }
        UniqueFd fd;
        Phase phase = Phase::reading;
        quint32 watched = 0; // epoll events, 0 while not in the set
        HTTPRequestCollector collector;
        QByteArray reply;
        qsizetype sent = 0;
        bool lingerAfterReply = false;
        Clock::time_point lingerDeadline;
    };

    void onEvents();
    void takeInbox();
    void readRequest(Connection &connection);
    // `peerDone`: the peer has finished sending, or has sent all the request
    // announced, so nothing more is expected from it.
    void respond(Connection &connection, Reply reply, bool peerDone);
    void sendReply(Connection &connection);
    void drainLingerer(Connection &connection);
    void dropExpiredLingerers();
    void watch(Connection &connection, quint32 events);
    // Destroys `connection`.
    void close(Connection &connection);

    CaptureEngine &m_engine;
    QString m_error;
    UniqueFd m_epoll;
    EventFd m_inboxWake;
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_lingerTimer = nullptr;
    int m_lingering = 0;
    std::unique_ptr<char[]> m_scratch; // one read's worth
    std::unordered_map<int, std::unique_ptr<Connection>> m_connections;

    std::mutex m_inboxMutex;
    std::vector<UniqueFd> m_inbox;
};

} // namespace velquist::listener_detail
