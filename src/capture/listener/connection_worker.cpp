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
    // Time-outs and rate periods are met to within a quarter of the shortest.
    const auto &limits = m_engine.limits();
    const auto shortest = std::min({limits.idleTimeout, lingerTime, limits.bodyRatePeriod});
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
        wasEmpty = m_inbox.empty() && m_evictions == 0 && m_sheds == 0 && m_stored.empty();
        if (connection)
            m_inbox.push_back(std::move(connection));
        if (evict)
            ++m_evictions;
    }
    if (wasEmpty)
        m_inboxWake.signal();
}

void ConnectionWorker::storeFinished(quint64 serial, Reply reply)
{
    bool wasEmpty;
    {
        std::lock_guard lock(m_inboxMutex);
        wasEmpty = m_inbox.empty() && m_evictions == 0 && m_sheds == 0 && m_stored.empty();
        m_stored.push_back({serial, reply});
    }
    if (wasEmpty)
        m_inboxWake.signal();
}

void ConnectionWorker::shed()
{
    bool wasEmpty;
    {
        std::lock_guard lock(m_inboxMutex);
        wasEmpty = m_inbox.empty() && m_evictions == 0 && m_sheds == 0 && m_stored.empty();
        ++m_sheds;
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
    m_stored.clear();
    m_evictions = 0;
    m_sheds = 0;
}

void ConnectionWorker::closeUnfinished()
{
    while (!m_reading.empty())
        close(*m_reading.front());
    // Those handed over and not taken in yet have sent nothing we read.
    std::lock_guard lock(m_inboxMutex);
    for (UniqueFd &fd : m_inbox) {
        fd.reset();
        m_engine.connectionClosed();
    }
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
        if (connection.watched == 0) {
            // Waiting (for the budget or its row) and reset or hung up: the
            // reply or the next read finds out what is left of it.
            unwatch(connection);
            continue;
        }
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
        case Phase::storing:
            break;
        }
    }
}

void ConnectionWorker::takeInbox()
{
    m_inboxWake.clear();
    std::vector<UniqueFd> arrived;
    std::vector<Stored> stored;
    int evictions;
    int sheds;
    {
        std::lock_guard lock(m_inboxMutex);
        arrived.swap(m_inbox);
        stored.swap(m_stored);
        evictions = std::exchange(m_evictions, 0);
        sheds = std::exchange(m_sheds, 0);
    }
    for (const Stored &done : stored) {
        const auto found = m_storing.find(done.serial);
        if (found == m_storing.end())
            continue; // closed meanwhile
        Connection &connection = *found->second;
        m_storing.erase(found);
        respond(connection, done.reply, connection.peerDone);
    }
    if (sheds > 0) {
        if (Connection *candidate = shedCandidate()) {
            ++m_engine.counters().shed;
            close(*candidate);
        }
        const Connection *next = shedCandidate();
        m_shedScore.store(next ? shedScoreOf(*next) : 0, std::memory_order_relaxed);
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
        connection.serial = ++m_nextSerial;
        connection.since = now;
        enqueue(connection, &m_reading);
        // The request is often there already; read before watching.
        readRequest(connection);
    }
}

void ConnectionWorker::readRequest(Connection &connection)
{
    for (int reads = 0; reads < readsPerEvent; ++reads) {
        if (!mayRead(connection)) {
            waitForBudget(connection);
            return;
        }
        const qsizetype readSize = connection.collector.nextReadSize();
        // A large request reads into the buffer of an earlier one, if one is
        // kept, rather than into fresh memory; one at most twice what it
        // holds, so its memory still follows the bytes it brought.
        if (const qsizetype capacity = connection.collector.growthFor(readSize);
            capacity >= SpareBuffers::minimumCapacity) {
            const qsizetype largest = 2 * connection.collector.size() + readSize;
            if (QByteArray spare = m_engine.spareBuffers().take(capacity, largest); !spare.isNull())
                connection.collector.moveTo(std::move(spare));
        }
        char *into = connection.collector.prepareRead(readSize);
        const ssize_t n = ::recv(connection.fd.get(), into, size_t(readSize), 0);
        if (n < 0) {
            const int error = errno;
            connection.collector.cancelRead();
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
            // The budget counts what arrived, never what was announced.
            m_engine.charge(n);
            connection.charged += n;
            connection.periodBytes += n;
        }
        const bool peerFinished = n == 0;
        const auto status = connection.collector.commitRead(n, peerFinished);
        if (!connection.inBody && connection.collector.headerEnd() >= 0) {
            connection.inBody = true;
            connection.periodStart = connection.since;
            connection.periodBytes = connection.collector.size() - connection.collector.headerEnd()
                - HTTPRequestCollector::headerTerminator.size();
        }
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

bool ConnectionWorker::mayRead(Connection &connection)
{
    // A read starts while some budget is left and takes what it brings, so
    // the budget is passed by at most one read per worker.
    const auto may = [&] {
        if (connection.overdraft || m_engine.hasRoom())
            return true;
        // One connection at a time may read on past the budget, so requests
        // that each hold part of it can't stop every reader for good. The
        // overdraft, once taken, carries its request to the end.
        if (m_engine.takeOverdraft()) {
            connection.overdraft = true;
            return true;
        }
        return false;
    };
    if (may())
        return true;
    // Ask to be woken first, then look again, so a release between the two
    // is never missed.
    m_engine.wantBudget(this);
    return may();
}

void ConnectionWorker::waitForBudget(Connection &connection)
{
    // Not read meanwhile, so TCP holds the sender back; the idle clock runs
    // on, so a sender can't park here for good.
    connection.waiting = true;
    connection.waitPosition = m_budgetWaiters.insert(m_budgetWaiters.end(), &connection);
    watch(connection, 0);
}

void ConnectionWorker::stopWaiting(Connection &connection)
{
    if (!connection.waiting)
        return;
    m_budgetWaiters.erase(connection.waitPosition);
    connection.waiting = false;
    // The rate period stood still while the connection wasn't read.
    connection.periodStart = Clock::now();
}

void ConnectionWorker::resumeBudgetWaiters()
{
    while (!m_budgetWaiters.empty()) {
        Connection &connection = *m_budgetWaiters.front();
        stopWaiting(connection);
        readRequest(connection);
        // Still short of budget: the others wait behind it, in order.
        if (!m_budgetWaiters.empty() && m_budgetWaiters.back() == &connection) {
            m_budgetWaiters.splice(m_budgetWaiters.begin(), m_budgetWaiters, connection.waitPosition);
            return;
        }
    }
}

void ConnectionWorker::finishRequest(Connection &connection, bool peerFinished)
{
    const bool sentAll = peerFinished || connection.collector.hasAnnouncedBody();
    const qsizetype headerEnd = connection.collector.headerEnd();
    Outcome outcome = processRequest(connection.collector.takeBytes(), headerEnd, m_engine.slugs());
    if (!outcome.capture) {
        respond(connection, outcome.reply, sentAll);
        return;
    }
    // The request's bytes go on with the ingest, and their share of the
    // budget with them until the row is stored.
    Capture &capture = *outcome.capture;
    const qint64 charged = std::exchange(connection.charged, 0);
    const bool overdraft = std::exchange(connection.overdraft, false);
    capture.receivedAt = QDateTime::currentDateTimeUtc();
    // The reply waits for the commit that holds the row; meanwhile the
    // connection is neither read nor timed nor evicted.
    connection.phase = Phase::storing;
    connection.peerDone = sentAll;
    enqueue(connection, nullptr);
    unwatch(connection);
    m_storing.emplace(connection.serial, &connection);
    m_engine.ingestStarted(charged);
    // A small request is made ready here, so the ingest thread, which
    // writes, does as little as it can.
    if (capture.requestSize <= preparedHere)
        capture.prepare();
    m_engine.submitIngest(std::move(capture), charged, overdraft, this, connection.serial);
}

void ConnectionWorker::respond(Connection &connection, Reply reply, bool peerDone)
{
    m_engine.countReply(reply);
    connection.collector = HTTPRequestCollector();
    returnCharge(connection);
    stopWaiting(connection);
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
    qint64 worst = 0;
    for (auto next = m_reading.begin(); next != m_reading.end();) {
        Connection &connection = **next++; // checkRate() may close it
        if (checkRate(connection, now))
            worst = std::max(worst, shedScoreOf(connection));
    }
    m_shedScore.store(worst >= kShedScore ? worst : 0, std::memory_order_relaxed);
    m_engine.spareBuffers().dropStale();
}

bool ConnectionWorker::checkRate(Connection &connection, Clock::time_point now)
{
    if (!connection.inBody || connection.waiting)
        return true;
    const auto elapsed = now - connection.periodStart;
    if (elapsed < m_engine.limits().bodyRatePeriod)
        return true;
    // The first period is the grace period.
    if (connection.lastPeriodBytes >= 0) {
        const double seconds = std::chrono::duration<double>(elapsed).count();
        if (double(connection.periodBytes) < double(m_engine.limits().minimumBodyRate) * seconds) {
            ++m_engine.counters().slowClosed;
            close(connection);
            return false;
        }
    }
    connection.lastPeriodBytes = connection.periodBytes;
    connection.periodBytes = 0;
    connection.periodStart = now;
    return true;
}

qint64 ConnectionWorker::shedScoreOf(const Connection &connection)
{
    if (!connection.inBody || connection.charged <= 0)
        return 0;
    const qint64 lately = connection.periodBytes + std::max<qint64>(0, connection.lastPeriodBytes);
    return connection.charged / (lately + 1);
}

ConnectionWorker::Connection *ConnectionWorker::shedCandidate() const
{
    Connection *candidate = nullptr;
    qint64 worst = kShedScore - 1;
    for (Connection *connection : m_reading) {
        if (const qint64 score = shedScoreOf(*connection); score > worst) {
            worst = score;
            candidate = connection;
        }
    }
    return candidate;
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

void ConnectionWorker::unwatch(Connection &connection)
{
    if (connection.inEpollSet)
        ::epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, connection.fd.get(), nullptr);
    connection.inEpollSet = false;
    connection.watched = 0;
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
    if (connection.phase == Phase::storing)
        m_storing.erase(connection.serial);
    stopWaiting(connection);
    enqueue(connection, nullptr);
    returnCharge(connection);
    // Closing the descriptor also takes it out of the epoll set.
    m_connections.erase(connection.fd.get());
    m_engine.connectionClosed();
}

} // namespace velquist::listener_detail
