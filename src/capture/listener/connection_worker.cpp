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
// A read goes straight into the request's buffer when it has this much room
// left, or once the request holds this many bytes; otherwise into the
// worker's scratch buffer, so a connection holds only the bytes it brought,
// not the room of a largest read.
constexpr qsizetype minimumInPlaceRead = 4096;
constexpr qsizetype readInPlaceFrom = HTTPRequestCollector::maxReadSize;
// Requests one round of events serves on connections that go on after a reply.
constexpr size_t continuationsPerRound = 64;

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
    m_draining = true;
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
        respond(connection, done.reply, true);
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
    if (!m_deferred.empty()) {
        m_continuing.insert(m_continuing.end(), m_deferred.begin(), m_deferred.end());
        m_deferred.clear();
        if (!m_inContinuations)
            runContinuations();
    }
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
        ssize_t n = 0;
        const auto status = receive(connection, n);
        if (n < 0) {
            const int error = errno;
            if (error == EINTR)
                continue;
            if (error == EAGAIN || error == EWOULDBLOCK)
                break;
            respond(connection, Reply::badRead, false);
            return;
        }
        if (n > 0) {
            connection.since = Clock::now();
            enqueue(connection, &m_reading);
            connection.periodBytes += n;
        } else {
            connection.peerFinished = true;
        }
        if (!advance(connection, status))
            return;
    }
    watch(connection, EPOLLIN | EPOLLRDHUP);
}

HTTPRequestCollector::Status ConnectionWorker::receive(Connection &connection, ssize_t &received)
{
    HTTPRequestCollector &collector = connection.collector;
    qsizetype readSize = collector.nextReadSize();
    char *into;
    const qsizetype room = collector.spareCapacity();
    const qsizetype announcedRest = collector.expectedSize() - collector.size();
    // Room for the rest of an announced body is filled in place, so the
    // buffer doesn't grow (and move) past the request's end for its last bytes.
    if (room >= minimumInPlaceRead || (announcedRest > 0 && room >= announcedRest)) {
        readSize = qMin(readSize, room);
        into = collector.prepareRead(readSize);
    } else if (collector.size() >= readInPlaceFrom) {
        // A large request reads into the buffer of an earlier one, if one is
        // kept, rather than into fresh memory; one at most twice what it
        // holds, so its memory still follows the bytes it brought.
        if (const qsizetype capacity = collector.growthFor(readSize); capacity >= SpareBuffers::minimumCapacity) {
            const qsizetype largest = 2 * collector.size() + readSize;
            if (QByteArray kept = m_engine.spareBuffers().take(capacity, largest); !kept.isNull())
                collector.moveTo(std::move(kept));
        }
        into = collector.prepareRead(readSize);
    } else {
        into = nullptr; // the scratch buffer: only what arrives is kept
    }
    received = ::recv(connection.fd.get(), into ? into : m_scratch.get(), size_t(readSize), 0);
    if (received < 0) {
        const int error = errno;
        if (into)
            collector.cancelRead();
        errno = error;
        return HTTPRequestCollector::Status::needMore;
    }
    const bool peerFinished = received == 0;
    const auto status = into ? collector.commitRead(received, peerFinished)
                             : collector.add(QByteArrayView(m_scratch.get(), received), peerFinished);
    settleCharge(connection);
    return status;
}

void ConnectionWorker::settleCharge(Connection &connection)
{
    // The budget counts what arrived and is held, never what was announced;
    // a chunked body's framing is given back once decoded.
    const qint64 held = connection.collector.size();
    if (held > connection.charged)
        m_engine.charge(held - connection.charged);
    else if (held < connection.charged)
        m_engine.release(connection.charged - held);
    connection.charged = held;
}

bool ConnectionWorker::advance(Connection &connection, HTTPRequestCollector::Status status)
{
    using Status = HTTPRequestCollector::Status;
    HTTPRequestCollector &collector = connection.collector;
    if (!connection.inBody && collector.headerEnd() >= 0) {
        connection.inBody = true;
        connection.periodStart = connection.since;
        connection.periodBytes = qMax<qint64>(0, collector.bodyBytes());
        if (status == Status::needMore && collector.takeContinueRequest() && !answerExpectation(connection))
            return false;
    }
    switch (status) {
    case Status::needMore:
        return true;
    case Status::tooLarge:
        respond(connection, Reply::tooLarge, false);
        return false;
    case Status::incomplete:
        if (collector.headerEnd() >= 0) {
            const RequestFraming &framing = collector.framing();
            qCDebug(lcListener).nospace().noquote()
                << "request body ended early: " << collector.bodyBytes() << " bytes of "
                << (framing.body == RequestFraming::Body::length ? QString::number(framing.length)
                                                                 : QStringLiteral("a chunked body"));
        }
        respond(connection, Reply::incomplete, false);
        return false;
    case Status::malformed:
        respond(connection, Reply::malformed, false);
        return false;
    case Status::complete:
        finishRequest(connection);
        return false;
    }
    return false;
}

bool ConnectionWorker::answerExpectation(Connection &connection)
{
    // A request that will be refused anyway gets its final status now, so
    // the sender doesn't send a body for nothing (an announced length over
    // the cap never gets this far).
    const QByteArrayView headerBlock =
        QByteArrayView(connection.collector.bytes()).first(connection.collector.headerEnd());
    if (const auto refusal = refusalForHead(headerBlock, m_engine.slugs())) {
        respond(connection, *refusal, false);
        return false;
    }
    const ssize_t n =
        ::send(connection.fd.get(), continueReply.data(), size_t(continueReply.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n == continueReply.size())
        return true;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return true; // a peer that reads nothing: it sends the body after its own wait
    // Part of it went out, or the peer is gone: nothing can follow it.
    close(connection);
    return false;
}

void ConnectionWorker::continueWith(Connection &connection)
{
    connection.phase = Phase::reading;
    connection.since = Clock::now();
    connection.inBody = false;
    connection.periodBytes = 0;
    connection.lastPeriodBytes = -1;
    enqueue(connection, &m_reading);
    m_continuing.emplace_back(connection.fd.get(), connection.serial);
    if (!m_inContinuations)
        runContinuations();
}

void ConnectionWorker::runContinuations()
{
    // Each request held may be answered at once and be followed by another:
    // one after another here rather than nested, and only so many in one
    // round, so one sender's pipelined requests can't hold up the others.
    m_inContinuations = true;
    size_t i = 0;
    for (; i < m_continuing.size() && i < continuationsPerRound; ++i) {
        const auto [fd, serial] = m_continuing[i];
        const auto found = m_connections.find(fd);
        if (found == m_connections.end() || found->second->serial != serial)
            continue;
        Connection &connection = *found->second;
        if (connection.phase != Phase::reading)
            continue; // a read has taken it on meanwhile
        const auto status = connection.collector.resume(connection.peerFinished);
        settleCharge(connection);
        if (advance(connection, status))
            readRequest(connection);
    }
    if (i < m_continuing.size()) {
        m_deferred.insert(m_deferred.end(), m_continuing.begin() + qsizetype(i), m_continuing.end());
        m_inboxWake.signal();
    }
    m_continuing.clear();
    m_inContinuations = false;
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

void ConnectionWorker::finishRequest(Connection &connection)
{
    HTTPRequestCollector &collector = connection.collector;
    connection.mayContinue = collector.framing().persistent;
    const qsizetype headerEnd = collector.headerEnd();
    QByteArray request = collector.takeRequest();
    // The request's share of the budget goes with it; the bytes after it, if
    // any, stay with the connection.
    const qint64 charged = qMin<qint64>(connection.charged, request.size());
    connection.charged -= charged;
    // Freed once stored or refused.
    m_engine.spareBuffers().noteFreed(request.capacity());
    const bool overdraft = std::exchange(connection.overdraft, false);
    Outcome outcome = processRequest(std::move(request), headerEnd, m_engine.slugs());
    if (!outcome.capture) {
        m_engine.release(charged, overdraft);
        respond(connection, outcome.reply, true);
        return;
    }
    // The request's bytes go on with the ingest, and their share of the
    // budget with them until the row is stored.
    Capture &capture = *outcome.capture;
    capture.receivedAt = QDateTime::currentDateTimeUtc();
    // The reply waits for the commit that holds the row; meanwhile the
    // connection is neither read nor timed nor evicted.
    connection.phase = Phase::storing;
    connection.serial = ++m_nextSerial;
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

void ConnectionWorker::respond(Connection &connection, Reply reply, bool requestWhole)
{
    m_engine.countReply(reply);
    stopWaiting(connection);
    // Whether the peer has sent more: bytes held after the request, or bytes
    // waiting in the socket (one peek; a 0 is the peer's end).
    bool more = false;
    if (requestWhole) {
        more = connection.collector.size() > 0;
        if (!more && !connection.peerFinished) {
            char byte;
            const ssize_t n = ::recv(connection.fd.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            more = n > 0;
            connection.peerFinished = n == 0;
        }
    }
    connection.keepOpen = more && connection.mayContinue && !m_draining
        && (reply == Reply::received || reply == Reply::notFound || reply == Reply::unavailable);
    if (!connection.keepOpen) {
        m_engine.spareBuffers().noteFreed(connection.collector.bytes().capacity());
        connection.collector = HTTPRequestCollector();
        returnCharge(connection);
    }
    // A peer that may still be sending (a refused upload, a request after
    // this one) gets time to finish, so that closing with its bytes unread
    // doesn't reset the connection and destroy the reply before the peer has
    // read it. Otherwise the close follows the reply at once.
    connection.lingerAfterReply =
        !connection.keepOpen && !connection.peerFinished && reply != Reply::badRead && (more || !requestWhole);
    connection.phase = Phase::sending;
    enqueue(connection, nullptr);
    connection.reply = replyBytes(reply, connection.keepOpen);
    connection.sent = 0;
    sendReply(connection);
}

void ConnectionWorker::timeOut(Connection &connection)
{
    if (connection.collector.size() == 0 && !connection.waiting) {
        close(connection);
        return;
    }
    respond(connection, Reply::timedOut, false);
}

void ConnectionWorker::sendReply(Connection &connection)
{
    const qsizetype sentBefore = connection.sent;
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
            // A peer that takes none of its reply for the linger time goes.
            if (connection.queue != &m_lingering || connection.sent > sentBefore) {
                connection.since = Clock::now();
                enqueue(connection, &m_lingering);
            }
            watch(connection, EPOLLOUT);
            return;
        }
        close(connection); // the peer is gone
        return;
    }
    if (connection.keepOpen) {
        connection.reply = QByteArray();
        continueWith(connection);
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
        timeOut(*m_reading.front());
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
            timeOut(connection);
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
    m_engine.spareBuffers().noteFreed(qint64(sizeof(Connection)) + connection.collector.bytes().capacity());
    // Closing the descriptor also takes it out of the epoll set.
    m_connections.erase(connection.fd.get());
    m_engine.connectionClosed();
}

} // namespace velquist::listener_detail
