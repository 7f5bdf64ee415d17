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
#include <limits>

namespace velquist::listener_detail {

namespace {

// Reads of one connection per readiness event, so one fast sender can't
// starve the others on its worker.
constexpr int readsPerEvent = 16;
// Requests up to this size are made ready for the ingester on the worker;
// larger ones on the ingest thread, so no worker stalls on a big body.
constexpr qsizetype preparedHere = 64 * 1024;
constexpr std::chrono::milliseconds lingerTime{LocalListener::lingerMilliseconds};

} // namespace

ConnectionWorker::ConnectionWorker(CaptureEngine &engine)
    : m_engine(engine),
      m_epoll(::epoll_create1(EPOLL_CLOEXEC)),
      m_scratch(new char[HTTPRequestCollector::maxReadSize]),
      m_idlestSince(std::numeric_limits<qint64>::max())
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
    // Time-outs are met to within a quarter of the shorter one.
    const auto shortest = std::min<std::chrono::milliseconds>(m_engine.limits().idleTimeout, lingerTime);
    m_sweepTimer = new QTimer(this);
    m_sweepTimer->setInterval(std::clamp<std::chrono::milliseconds>(shortest / 4, std::chrono::milliseconds(5),
                                                                    std::chrono::milliseconds(1000)));
    connect(m_sweepTimer, &QTimer::timeout, this, &ConnectionWorker::sweep);
    m_sweepTimer->start();
}

void ConnectionWorker::adopt(UniqueFd connection, bool evict)
{
    bool wasEmpty;
    {
        std::lock_guard lock(m_inboxMutex);
        wasEmpty = m_inbox.empty() && m_evictions == 0;
        if (connection)
            m_inbox.push_back(std::move(connection));
        if (evict)
            ++m_evictions;
    }
    if (wasEmpty)
        m_inboxWake.signal();
}

void ConnectionWorker::budgetReleased()
{
    if (m_wantsBudget.exchange(false)) {
        m_budgetFreed.store(true);
        m_inboxWake.signal();
    }
}

void ConnectionWorker::closeAll()
{
    while (!m_connections.empty())
        close(*m_connections.begin()->second);
    std::lock_guard lock(m_inboxMutex);
    for (UniqueFd &fd : m_inbox) {
        fd.reset();
        m_engine.connectionClosed();
    }
    m_inbox.clear();
    m_evictions = 0;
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
        case Phase::waitingForBudget:
            break;
        }
    }
}

void ConnectionWorker::takeInbox()
{
    m_inboxWake.clear();
    std::vector<UniqueFd> arrived;
    int evictions;
    {
        std::lock_guard lock(m_inboxMutex);
        arrived.swap(m_inbox);
        evictions = std::exchange(m_evictions, 0);
    }
    if (m_budgetFreed.exchange(false))
        resumeBudgetWaiters();
    for (int i = 0; i < evictions && evictIdlest(); ++i) {}
    const auto now = Clock::now();
    for (UniqueFd &fd : arrived) {
        const int key = fd.get();
        auto [it, inserted] = m_connections.emplace(key, std::make_unique<Connection>(std::move(fd)));
        Q_ASSERT(inserted);
        Connection &connection = *it->second;
        connection.since = now;
        enqueue(connection, &m_reading);
        // The request is often there already; read before watching.
        readRequest(connection);
    }
}

void ConnectionWorker::readRequest(Connection &connection)
{
    for (int reads = 0; reads < readsPerEvent; ++reads) {
        const qsizetype readSize = connection.collector.nextReadSize();
        if (!chargeForRead(connection, readSize)) {
            waitForBudget(connection);
            return;
        }
        // A large request reads into the buffer of an earlier one, if one is
        // kept, rather than into fresh memory.
        if (const qsizetype capacity = connection.collector.growthFor(readSize);
            capacity >= SpareBuffers::minimumCapacity) {
            if (QByteArray spare = m_engine.spareBuffers().take(capacity); !spare.isNull())
                connection.collector.moveTo(std::move(spare));
        }
        char *into = connection.collector.prepareRead(readSize);
        const ssize_t n = ::recv(connection.fd.get(), into, size_t(readSize), 0);
        if (n < 0) {
            const int error = errno;
            connection.collector.cancelRead();
            trimCharge(connection);
            if (error == EINTR)
                continue;
            if (error == EAGAIN || error == EWOULDBLOCK)
                break;
            respond(connection, Reply::badRead, true);
            return;
        }
        if (n > 0) {
            connection.since = Clock::now();
            enqueue(connection, &m_reading);
        }
        const bool peerFinished = n == 0;
        const auto status = connection.collector.commitRead(n, peerFinished);
        trimCharge(connection);
        switch (status) {
        case HTTPRequestCollector::Status::needMore:
            continue;
        case HTTPRequestCollector::Status::tooLarge:
            respond(connection, Reply::tooLarge, peerFinished);
            return;
        case HTTPRequestCollector::Status::incomplete:
            respond(connection, Reply::incomplete, true);
            return;
        case HTTPRequestCollector::Status::complete:
            finishRequest(connection, peerFinished);
            return;
        }
    }
    watch(connection, EPOLLIN | EPOLLRDHUP);
}

bool ConnectionWorker::chargeForRead(Connection &connection, qsizetype readSize)
{
    // A request that announced its length takes all of it at once, so once
    // it reads it can always finish; before that, each read takes its room
    // and trimCharge() returns what it didn't use.
    const HTTPRequestCollector &collector = connection.collector;
    const qint64 target =
        collector.expectedSize() > collector.size() ? collector.expectedSize() : collector.size() + readSize;
    const qint64 needed = target - connection.charged;
    if (needed <= 0)
        return true;
    const auto take = [&] {
        if (!connection.overdraft && m_engine.charge(needed)) {
            connection.charged += needed;
            return true;
        }
        // The overdraft, once taken, carries its request to the end.
        if (connection.overdraft || m_engine.takeOverdraft()) {
            connection.overdraft = true;
            m_engine.charge(needed, true);
            connection.charged += needed;
            return true;
        }
        return false;
    };
    if (take())
        return true;
    // Ask to be woken first, then look again, so a release between the two
    // is never missed.
    m_engine.wantBudget(this);
    return take();
}

void ConnectionWorker::trimCharge(Connection &connection)
{
    const qint64 kept = qMax<qint64>(connection.collector.size(), connection.collector.expectedSize());
    if (connection.charged > kept) {
        const qint64 unused = connection.charged - kept;
        connection.charged = kept;
        m_engine.release(unused);
    } else if (connection.charged < connection.collector.size()) {
        // Bytes past the announced length came with the last read: they are
        // in memory already. (The rest of a reservation is asked for at the
        // next read, where it may have to wait.)
        m_engine.charge(connection.collector.size() - connection.charged, true);
        connection.charged = connection.collector.size();
    }
}

void ConnectionWorker::waitForBudget(Connection &connection)
{
    connection.phase = Phase::waitingForBudget;
    // Not reading: TCP holds the sender back, and the idle clock stops.
    enqueue(connection, &m_budgetWaiters);
    watch(connection, 0);
}

void ConnectionWorker::resumeBudgetWaiters()
{
    const auto now = Clock::now();
    while (!m_budgetWaiters.empty()) {
        Connection &connection = *m_budgetWaiters.front();
        connection.phase = Phase::reading;
        connection.since = now;
        enqueue(connection, &m_reading);
        readRequest(connection);
        // Still short of budget: the others wait behind it, in order.
        if (!m_budgetWaiters.empty() && m_budgetWaiters.back() == &connection) {
            m_budgetWaiters.splice(m_budgetWaiters.begin(), m_budgetWaiters, connection.position);
            return;
        }
    }
}

void ConnectionWorker::finishRequest(Connection &connection, bool peerFinished)
{
    const bool sentAll = peerFinished || connection.collector.hasAnnouncedBody();
    const qsizetype headerEnd = connection.collector.headerEnd();
    Outcome outcome = processRequest(connection.collector.takeBytes(), headerEnd);
    qint64 charged = 0;
    bool overdraft = false;
    if (outcome.capture) {
        // The request's bytes go on with the ingest, and their share of the
        // budget with them until the row is stored; the rest returns now.
        charged = outcome.capture->request.size();
        m_engine.release(connection.charged - charged);
        connection.charged = 0;
        overdraft = std::exchange(connection.overdraft, false);
        // Counted before the reply, so a peer holding its 200 knows the
        // bound includes its request. The reply goes out before the ingest
        // runs; the ingest never delays it.
        m_engine.ingestStarted(charged);
    }
    respond(connection, outcome.reply, sentAll);
    if (outcome.capture) {
        // The reply is out: a small request is made ready here, so the
        // ingest thread, which also writes, does as little as it can.
        if (outcome.capture->requestSize <= preparedHere)
            outcome.capture->prepare();
        m_engine.submitIngest(std::move(*outcome.capture), charged, overdraft);
    }
}

void ConnectionWorker::respond(Connection &connection, Reply reply, bool peerDone)
{
    m_engine.countReply(reply);
    connection.collector = HTTPRequestCollector();
    returnCharge(connection);
    connection.phase = Phase::sending;
    enqueue(connection, nullptr);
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
                                 size_t(connection.reply.size() - connection.sent), MSG_NOSIGNAL);
        if (n >= 0) {
            connection.sent += n;
            continue;
        }
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK) {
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
    connection.since = Clock::now();
    enqueue(connection, &m_lingering);
    drainLingerer(connection);
}

void ConnectionWorker::drainLingerer(Connection &connection)
{
    for (int reads = 0; reads < readsPerEvent; ++reads) {
        const ssize_t n = ::recv(connection.fd.get(), m_scratch.get(), HTTPRequestCollector::maxReadSize, 0);
        if (n > 0)
            continue;
        const int error = n < 0 ? errno : 0;
        if (n < 0 && error == EINTR)
            continue;
        if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK))
            break;
        close(connection); // the peer finished, or the connection broke
        return;
    }
    watch(connection, EPOLLIN | EPOLLRDHUP);
}

void ConnectionWorker::sweep()
{
    const auto now = Clock::now();
    const auto idleTimeout = m_engine.limits().idleTimeout;
    while (!m_reading.empty() && m_reading.front()->since + idleTimeout <= now) {
        ++m_engine.counters().idleClosed;
        close(*m_reading.front());
    }
    while (!m_lingering.empty() && m_lingering.front()->since + lingerTime <= now)
        close(*m_lingering.front());
    m_engine.spareBuffers().dropStale();
}

bool ConnectionWorker::evictIdlest()
{
    // A lingerer has its reply already; then the reader idle the longest.
    std::list<Connection *> &queue = m_lingering.empty() ? m_reading : m_lingering;
    if (queue.empty())
        return false;
    ++m_engine.counters().evicted;
    close(*queue.front());
    return true;
}

void ConnectionWorker::watch(Connection &connection, quint32 events)
{
    if (connection.watched == events && (events == 0 || connection.inEpollSet))
        return;
    epoll_event event{};
    event.events = events;
    event.data.fd = connection.fd.get();
    const int op = connection.inEpollSet ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (::epoll_ctl(m_epoll.get(), op, connection.fd.get(), &event) != 0) {
        const int error = errno;
        qCWarning(lcListener) << "epoll_ctl failed:" << errnoText(error);
        close(connection);
        return;
    }
    connection.watched = events;
    connection.inEpollSet = true;
}

void ConnectionWorker::enqueue(Connection &connection, std::list<Connection *> *queue)
{
    if (connection.queue == queue && queue) {
        queue->splice(queue->end(), *queue, connection.position);
    } else {
        if (connection.queue)
            connection.queue->erase(connection.position);
        connection.queue = queue;
        if (queue)
            connection.position = queue->insert(queue->end(), &connection);
    }
    publishIdlest();
}

void ConnectionWorker::publishIdlest()
{
    qint64 since = std::numeric_limits<qint64>::max();
    if (!m_lingering.empty())
        since = std::numeric_limits<qint64>::min();
    else if (!m_reading.empty())
        since = m_reading.front()->since.time_since_epoch().count();
    m_idlestSince.store(since, std::memory_order_relaxed);
}

void ConnectionWorker::returnCharge(Connection &connection)
{
    m_engine.release(std::exchange(connection.charged, 0), std::exchange(connection.overdraft, false));
}

void ConnectionWorker::close(Connection &connection)
{
    enqueue(connection, nullptr);
    returnCharge(connection);
    // Closing the descriptor also takes it out of the epoll set.
    m_connections.erase(connection.fd.get());
    m_engine.connectionClosed();
}

} // namespace velquist::listener_detail
