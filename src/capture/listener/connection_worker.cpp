// SPDX-License-Identifier: MIT
#include "capture/listener/connection_worker.h"

#include "capture/listener/capture_engine.h"
#include "capture/listener/listener_logging.h"
#include "capture/listener/listening_socket.h"
#include "capture/local_listener.h"

#include <QSocketNotifier>
#include <QTimer>

#include <sys/epoll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>

namespace velquist::listener_detail {

namespace {

// Reads of one connection per readiness event, so one fast sender can't
// starve the others on its worker.
constexpr int readsPerEvent = 16;

} // namespace

ConnectionWorker::ConnectionWorker(CaptureEngine &engine)
    : m_engine(engine), m_epoll(::epoll_create1(EPOLL_CLOEXEC)), m_scratch(new char[HTTPRequestCollector::maxReadSize])
{
    if (!m_epoll) {
        m_error = QStringLiteral("epoll_create1: %1").arg(errnoText(errno));
        return;
    }
    if (!m_inboxWake.isValid()) {
        m_error = QStringLiteral("eventfd: %1").arg(errnoText(errno));
        return;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = m_inboxWake.get();
    if (::epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, m_inboxWake.get(), &event) != 0)
        m_error = QStringLiteral("epoll_ctl: %1").arg(errnoText(errno));
}

ConnectionWorker::~ConnectionWorker()
{
    closeAll();
}

void ConnectionWorker::begin()
{
    m_notifier = new QSocketNotifier(m_epoll.get(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ConnectionWorker::onEvents);
    m_lingerTimer = new QTimer(this);
    m_lingerTimer->setInterval(std::chrono::milliseconds(LocalListener::lingerMilliseconds / 5));
    connect(m_lingerTimer, &QTimer::timeout, this, &ConnectionWorker::dropExpiredLingerers);
}

void ConnectionWorker::adopt(UniqueFd connection)
{
    bool wasEmpty;
    {
        std::lock_guard lock(m_inboxMutex);
        wasEmpty = m_inbox.empty();
        m_inbox.push_back(std::move(connection));
    }
    if (wasEmpty)
        m_inboxWake.signal();
}

void ConnectionWorker::closeAll()
{
    m_connections.clear();
    m_lingering = 0;
    std::lock_guard lock(m_inboxMutex);
    m_inbox.clear();
}

void ConnectionWorker::onEvents()
{
    std::array<epoll_event, 128> events;
    const int count = ::epoll_wait(m_epoll.get(), events.data(), int(events.size()), 0);
    for (int i = 0; i < count; ++i) {
        const int fd = events[i].data.fd;
        if (fd == m_inboxWake.get()) {
            takeInbox();
            continue;
        }
        // A connection closed earlier in this batch may have left its event.
        const auto found = m_connections.find(fd);
        if (found == m_connections.end())
            continue;
        Connection &connection = *found->second;
        switch (connection.phase) {
        case Phase::reading:
            readRequest(connection);
            break;
        case Phase::sending:
            sendReply(connection);
            break;
        case Phase::lingering:
            drainLingerer(connection);
            break;
        }
    }
}

void ConnectionWorker::takeInbox()
{
    m_inboxWake.clear();
    std::vector<UniqueFd> arrived;
    {
        std::lock_guard lock(m_inboxMutex);
        arrived.swap(m_inbox);
    }
    for (UniqueFd &fd : arrived) {
        const int key = fd.get();
        auto [it, inserted] = m_connections.emplace(key, std::make_unique<Connection>(std::move(fd)));
        Q_ASSERT(inserted);
        // The request is often there already; read before watching.
        readRequest(*it->second);
    }
}

void ConnectionWorker::readRequest(Connection &connection)
{
    for (int reads = 0; reads < readsPerEvent; ++reads) {
        const ssize_t n = ::recv(connection.fd.get(), m_scratch.get(), HTTPRequestCollector::maxReadSize, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            respond(connection, Reply::badRead, true);
            return;
        }
        const bool peerFinished = n == 0;
        switch (connection.collector.add(QByteArrayView(m_scratch.get(), n), peerFinished)) {
        case HTTPRequestCollector::Status::needMore:
            continue;
        case HTTPRequestCollector::Status::tooLarge:
            respond(connection, Reply::tooLarge, peerFinished);
            return;
        case HTTPRequestCollector::Status::incomplete:
            respond(connection, Reply::incomplete, true);
            return;
        case HTTPRequestCollector::Status::complete: {
            const qint64 bytes = connection.collector.size();
            const bool sentAll = peerFinished || connection.collector.hasAnnouncedBody();
            Outcome outcome = processRequest(connection.collector.bytes());
            // Counted before the reply, so a peer holding its 200 knows the
            // bound includes its request. The reply goes out before the
            // ingest runs; the ingest never delays it.
            if (outcome.capture)
                m_engine.ingestStarted(bytes);
            respond(connection, outcome.reply, sentAll);
            if (outcome.capture)
                m_engine.submitIngest(std::move(*outcome.capture), bytes);
            return;
        }
        }
    }
    watch(connection, EPOLLIN | EPOLLRDHUP);
}

void ConnectionWorker::respond(Connection &connection, Reply reply, bool peerDone)
{
    m_engine.countReply(reply);
    connection.collector = HTTPRequestCollector();
    connection.phase = Phase::sending;
    connection.reply = replyBytes(reply);
    connection.sent = 0;
    // A peer that may still be sending (a refused upload, a chunked body)
    // gets time to finish, so that closing with its bytes unread doesn't
    // reset the connection and destroy the reply before the peer has read
    // it. Otherwise the close follows the reply at once.
    connection.lingerAfterReply = !peerDone && reply != Reply::badRead;
    sendReply(connection);
}

void ConnectionWorker::sendReply(Connection &connection)
{
    while (connection.sent < connection.reply.size()) {
        const ssize_t n = ::send(connection.fd.get(), connection.reply.constData() + connection.sent,
            connection.reply.size() - connection.sent, MSG_NOSIGNAL);
        if (n >= 0) {
            connection.sent += n;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            watch(connection, EPOLLOUT);
            return;
        }
        close(connection); // the peer is gone
        return;
    }
    if (!connection.lingerAfterReply) {
        close(connection); // the FIN follows the reply
        return;
    }
    ::shutdown(connection.fd.get(), SHUT_WR);
    connection.phase = Phase::lingering;
    connection.lingerDeadline = Clock::now() + std::chrono::milliseconds(LocalListener::lingerMilliseconds);
    if (m_lingering++ == 0)
        m_lingerTimer->start();
    drainLingerer(connection);
}

void ConnectionWorker::drainLingerer(Connection &connection)
{
    for (int reads = 0; reads < readsPerEvent; ++reads) {
        const ssize_t n = ::recv(connection.fd.get(), m_scratch.get(), HTTPRequestCollector::maxReadSize, 0);
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        close(connection); // the peer finished, or the connection broke
        return;
    }
    watch(connection, EPOLLIN | EPOLLRDHUP);
}

void ConnectionWorker::dropExpiredLingerers()
{
    const auto now = Clock::now();
    std::vector<int> expired;
    for (const auto &[fd, connection] : m_connections) {
        if (connection->phase == Phase::lingering && connection->lingerDeadline <= now)
            expired.push_back(fd);
    }
    for (int fd : expired)
        close(*m_connections.at(fd));
}

void ConnectionWorker::watch(Connection &connection, quint32 events)
{
    if (connection.watched == events)
        return;
    epoll_event event{};
    event.events = events;
    event.data.fd = connection.fd.get();
    const int op = connection.watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (::epoll_ctl(m_epoll.get(), op, connection.fd.get(), &event) != 0) {
        const int error = errno;
        qCWarning(lcListener) << "epoll_ctl failed:" << errnoText(error);
        close(connection);
        return;
    }
    connection.watched = events;
}

void ConnectionWorker::close(Connection &connection)
{
    if (connection.phase == Phase::lingering && --m_lingering == 0)
        m_lingerTimer->stop();
    // Closing the descriptor also takes it out of the epoll set.
    m_connections.erase(connection.fd.get());
}

} // namespace velquist::listener_detail
