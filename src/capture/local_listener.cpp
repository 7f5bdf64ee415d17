#include "capture/local_listener.h"

#include "core/console_line.h"

#include "capture/http_request_parser.h"
#include "capture/payload_ingester.h"
#include "core/text_encoding.h"

#include <QEventLoop>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTextBoundaryFinder>
#include <QThread>
#include <QTimer>

#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace velquist {

namespace {

Q_LOGGING_CATEGORY(lcListener, "velquist.capture.listener")

using Clock = std::chrono::steady_clock;

// The kernel clamps this to net.core.somaxconn; connections wait there while
// accepting is paused.
constexpr int listenBacklog = 65535;
// Accepts in one go before the acceptor looks at its wake-ups again.
constexpr int acceptBatch = 64;
// Reads of one connection per readiness event, so one fast sender can't
// starve the others on its worker.
constexpr int readsPerEvent = 16;
constexpr std::chrono::milliseconds resourceRetry{100};

// ---- Replies -------------------------------------------------------------

enum class Reply { badRead, tooLarge, incomplete, malformed, notFound, received };

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 400: return "Bad Request";
    default: return "Error";
    }
}

QByteArray replyText(int status, QByteArrayView body)
{
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status)
        + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nConnection: close\r\n\r\n" + body.toByteArray();
}

// Every reply the listener sends, in one place.
const QByteArray &replyBytes(Reply reply)
{
    static const std::array<QByteArray, 6> texts{
        replyText(400, R"({"error":"bad request"})"),
        replyText(413, R"({"error":"payload too large"})"),
        replyText(400, R"({"error":"incomplete request"})"),
        replyText(400, R"({"error":"malformed request"})"),
        replyText(404, R"({"error":"not found"})"),
        replyText(200, R"({"status":"received"})"),
    };
    return texts[size_t(reply)];
}

// ---- Requests ------------------------------------------------------------

struct Capture
{
    QString slug;
    QString method;
    HeaderMap headers;
    QString body;
};

struct Outcome
{
    Reply reply;
    std::optional<Capture> capture;
};

// Drops the first character as the user sees it (a grapheme cluster), so a
// target that starts with a combined character loses all of it.
QString withoutFirstCharacter(const QString &path)
{
    if (path.size() < 2)
        return {};
    const char16_t first = path[0].unicode();
    const char16_t second = path[1].unicode();
    if (first < 0x80 && second < 0x80 && !(first == u'\r' && second == u'\n'))
        return path.sliced(1);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, path);
    const qsizetype end = graphemes.toNextBoundary();
    return end < 0 ? QString() : path.sliced(end);
}

Outcome processRequest(const QByteArray &bytes)
{
    const auto text = decodeStrictUtf8(bytes, ByteOrderMark::keep);
    if (!text)
        return {Reply::malformed, std::nullopt};
    auto request = HTTPRequestParser::parse(*text);
    if (!request)
        return {Reply::malformed, std::nullopt};
    QString slug = withoutFirstCharacter(request->path);
    if (slug.isEmpty() || slug.contains(u'/'))
        return {Reply::notFound, std::nullopt};
    return {Reply::received,
            Capture{std::move(slug), std::move(request->method), std::move(request->headers),
                    std::move(request->body)}};
}

// ---- Sockets -------------------------------------------------------------

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

struct ListeningSocket
{
    int fd = -1;
    quint16 port = 0;
    QString error;
};

// A non-blocking TCP socket listening on every interface: one dual-stack
// IPv6 socket, or IPv4 alone where the kernel has no IPv6.
ListeningSocket openListeningSocket(quint16 port)
{
    const auto fail = [port](const char *step, int fd) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        return ListeningSocket{-1, 0, QStringLiteral("%1 on port %2: %3").arg(QLatin1String(step)).arg(port).arg(errnoText(error))};
    };

    bool ipv6 = true;
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 && errno == EAFNOSUPPORT) {
        ipv6 = false;
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    }
    if (fd < 0)
        return fail("socket", fd);

    // Lets a restart bind while earlier connections sit in TIME_WAIT; on
    // Linux it never lets two sockets listen on one port.
    const int one = 1;
    const int zero = 0;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        return fail("setsockopt", fd);
    if (ipv6 && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero) != 0)
        return fail("setsockopt", fd);

    sockaddr_storage address{};
    socklen_t length = 0;
    if (ipv6) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_any;
        in6->sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
    } else {
        auto *in4 = reinterpret_cast<sockaddr_in *>(&address);
        in4->sin_family = AF_INET;
        in4->sin_addr.s_addr = htonl(INADDR_ANY);
        in4->sin_port = htons(port);
        length = sizeof(sockaddr_in);
    }
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0)
        return fail("bind", fd);
    if (::listen(fd, listenBacklog) != 0)
        return fail("listen", fd);

    length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return fail("getsockname", fd);
    const quint16 bound = ipv6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port)
                               : ntohs(reinterpret_cast<sockaddr_in *>(&address)->sin_port);
    return ListeningSocket{fd, bound, {}};
}

void signalEventFd(int fd)
{
    const quint64 one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void clearEventFd(int fd)
{
    quint64 count;
    while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

} // namespace

// ---- Engine: workers, the ingest bound, statistics -------------------------

namespace listener_detail {

class Worker;
class IngestRunner;

class Engine
{
public:
    Engine(PayloadIngester &ingester, int workerCount, int ingestThreadCount, int maxPending);
    ~Engine();
    Engine(const Engine &) = delete;

    PayloadIngester &ingester() { return m_ingester; }
    // Empty unless the threads' descriptors could not be made.
    const QString &error() const { return m_error; }

    // Hands an accepted connection to the next worker; any thread.
    void dispatch(int fd);
    // Closes every open connection without a reply; GUI thread.
    void closeConnections();

    bool isFull() const
    {
        return m_pending.load() >= m_maxPending || m_pendingBytes.load() >= LocalListener::maxPendingIngestBytes;
    }
    int pendingIngests() const { return m_pending.load(); }
    // Counts an ingest against the bound before its request is answered.
    void ingestStarted(qint64 bytes);
    // Hands a counted ingest to the next ingest thread; any thread.
    void submitIngest(Capture capture, qint64 bytes);
    void ingestFinished(qint64 bytes);

    // The acceptor sets this before it sleeps on a full bound; a finishing
    // ingest that sees it wakes the acceptor through acceptorWakeFd().
    std::atomic<bool> &acceptorPaused() { return m_acceptorPaused; }
    int acceptorWakeFd() const { return m_acceptorWake; }

    struct Counters
    {
        std::atomic<quint64> connections{0};
        std::atomic<quint64> received{0};
        std::atomic<quint64> notFound{0};
        std::atomic<quint64> badRequests{0};
        std::atomic<quint64> tooLarge{0};
        std::atomic<quint64> acceptPauses{0};
        std::atomic<int> peakPending{0};
    };
    Counters &counters() { return m_counters; }

private:
    PayloadIngester &m_ingester;
    const int m_maxPending;
    std::atomic<int> m_pending{0};
    std::atomic<qint64> m_pendingBytes{0};
    std::atomic<bool> m_acceptorPaused{false};
    QString m_error;
    int m_acceptorWake = -1; // eventfd shared by the successive acceptors
    Counters m_counters;

    std::vector<std::unique_ptr<QThread>> m_threads;
    std::vector<Worker *> m_workers;         // each lives on its thread
    std::vector<IngestRunner *> m_ingesters; // each lives on its thread
    std::atomic<unsigned> m_nextWorker{0};
    std::atomic<unsigned> m_nextIngester{0};
};

// Starts one ingest and keeps the bound's books; nobody awaits it.
QCoro::Task<> runIngest(Engine *engine, Capture capture, qint64 bytes);

// Serves the connections handed to it on its own thread: one epoll set,
// watched by the thread's event loop, holds every connection and the inbox's
// wake-up, so a connection costs no Qt objects.
class Worker : public QObject
{
public:
    explicit Worker(Engine &engine) : m_engine(engine), m_scratch(new char[HTTPRequestCollector::maxReadSize])
    {
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
        if (m_epoll < 0) {
            m_error = QStringLiteral("epoll_create1: %1").arg(errnoText(errno));
            return;
        }
        m_inboxWake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (m_inboxWake < 0) {
            m_error = QStringLiteral("eventfd: %1").arg(errnoText(errno));
            return;
        }
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = m_inboxWake;
        if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_inboxWake, &event) != 0)
            m_error = QStringLiteral("epoll_ctl: %1").arg(errnoText(errno));
    }

    ~Worker() override
    {
        closeAll();
        if (m_inboxWake >= 0)
            ::close(m_inboxWake);
        if (m_epoll >= 0)
            ::close(m_epoll);
    }

    // Empty unless the worker could not be set up.
    const QString &error() const { return m_error; }

    // On the worker's thread, once it runs.
    void begin()
    {
        m_notifier = new QSocketNotifier(m_epoll, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &Worker::onEvents);
        m_lingerTimer = new QTimer(this);
        m_lingerTimer->setInterval(std::chrono::milliseconds(LocalListener::lingerMilliseconds / 5));
        connect(m_lingerTimer, &QTimer::timeout, this, &Worker::dropExpiredLingerers);
    }

    // Any thread.
    void adopt(int fd)
    {
        bool wasEmpty;
        {
            std::lock_guard lock(m_inboxMutex);
            wasEmpty = m_inbox.empty();
            m_inbox.push_back(fd);
        }
        if (wasEmpty)
            signalEventFd(m_inboxWake);
    }

    // On the worker's thread: drops every connection without a reply.
    void closeAll()
    {
        for (auto &[fd, connection] : m_connections)
            ::close(fd);
        m_connections.clear();
        m_lingering = 0;
        std::lock_guard lock(m_inboxMutex);
        for (int fd : m_inbox)
            ::close(fd);
        m_inbox.clear();
    }

private:
    enum class Phase { reading, sending, lingering };

    struct Connection
    {
        explicit Connection(int descriptor) : fd(descriptor) {}
        int fd;
        Phase phase = Phase::reading;
        quint32 watched = 0; // epoll events, 0 while not in the set
        HTTPRequestCollector collector;
        QByteArray reply;
        qsizetype sent = 0;
        bool lingerAfterReply = false;
        Clock::time_point lingerDeadline;
    };

    void onEvents()
    {
        std::array<epoll_event, 128> events;
        const int count = ::epoll_wait(m_epoll, events.data(), int(events.size()), 0);
        for (int i = 0; i < count; ++i) {
            const int fd = events[i].data.fd;
            if (fd == m_inboxWake) {
                takeInbox();
                continue;
            }
            // A connection closed earlier in this batch may have left its event.
            const auto found = m_connections.find(fd);
            if (found == m_connections.end())
                continue;
            Connection &connection = *found->second;
            switch (connection.phase) {
            case Phase::reading: readRequest(connection); break;
            case Phase::sending: sendReply(connection); break;
            case Phase::lingering: drainLingerer(connection); break;
            }
        }
    }

    void takeInbox()
    {
        clearEventFd(m_inboxWake);
        std::vector<int> arrived;
        {
            std::lock_guard lock(m_inboxMutex);
            arrived.swap(m_inbox);
        }
        for (int fd : arrived) {
            auto [it, inserted] = m_connections.emplace(fd, std::make_unique<Connection>(fd));
            Q_ASSERT(inserted);
            // The request is often there already; read before watching.
            readRequest(*it->second);
        }
    }

    void readRequest(Connection &connection)
    {
        for (int reads = 0; reads < readsPerEvent; ++reads) {
            const ssize_t n = ::recv(connection.fd, m_scratch.get(), HTTPRequestCollector::maxReadSize, 0);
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
            case HTTPRequestCollector::Status::needMore: continue;
            case HTTPRequestCollector::Status::tooLarge: respond(connection, Reply::tooLarge, peerFinished); return;
            case HTTPRequestCollector::Status::incomplete: respond(connection, Reply::incomplete, true); return;
            case HTTPRequestCollector::Status::complete: {
                const qint64 bytes = connection.collector.size();
                const bool sentAll = peerFinished || connection.collector.hasAnnouncedBody();
                Outcome outcome = processRequest(connection.collector.bytes());
                // Counted before the reply, so a peer holding its 200 knows
                // the bound includes its request. The reply goes out before
                // the ingest runs; the ingest never delays it.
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

    // `peerDone`: the peer has finished sending, or has sent all the request
    // announced, so nothing more is expected from it.
    void respond(Connection &connection, Reply reply, bool peerDone)
    {
        auto &counters = m_engine.counters();
        switch (reply) {
        case Reply::received: ++counters.received; break;
        case Reply::notFound: ++counters.notFound; break;
        case Reply::tooLarge: ++counters.tooLarge; break;
        default: ++counters.badRequests; break;
        }
        connection.collector = HTTPRequestCollector();
        connection.phase = Phase::sending;
        connection.reply = replyBytes(reply);
        connection.sent = 0;
        // A peer that may still be sending (a refused upload, a chunked body)
        // gets time to finish, so that closing with its bytes unread doesn't
        // reset the connection and destroy the reply before the peer has
        // read it. Otherwise the close follows the reply at once.
        connection.lingerAfterReply = !peerDone && reply != Reply::badRead;
        sendReply(connection);
    }

    void sendReply(Connection &connection)
    {
        while (connection.sent < connection.reply.size()) {
            const ssize_t n = ::send(connection.fd, connection.reply.constData() + connection.sent,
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
        ::shutdown(connection.fd, SHUT_WR);
        connection.phase = Phase::lingering;
        connection.lingerDeadline = Clock::now() + std::chrono::milliseconds(LocalListener::lingerMilliseconds);
        if (m_lingering++ == 0)
            m_lingerTimer->start();
        drainLingerer(connection);
    }

    // Reads and drops what the peer still sends, until it finishes.
    void drainLingerer(Connection &connection)
    {
        for (int reads = 0; reads < readsPerEvent; ++reads) {
            const ssize_t n = ::recv(connection.fd, m_scratch.get(), HTTPRequestCollector::maxReadSize, 0);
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

    void dropExpiredLingerers()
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

    void watch(Connection &connection, quint32 events)
    {
        if (connection.watched == events)
            return;
        epoll_event event{};
        event.events = events;
        event.data.fd = connection.fd;
        const int op = connection.watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
        if (::epoll_ctl(m_epoll, op, connection.fd, &event) != 0) {
            qCWarning(lcListener) << "epoll_ctl failed:" << errnoText(errno);
            close(connection);
            return;
        }
        connection.watched = events;
    }

    // Destroys `connection`.
    void close(Connection &connection)
    {
        if (connection.phase == Phase::lingering && --m_lingering == 0)
            m_lingerTimer->stop();
        const int fd = connection.fd;
        ::close(fd); // also leaves the epoll set
        m_connections.erase(fd);
    }

    Engine &m_engine;
    QString m_error;
    int m_epoll = -1;
    int m_inboxWake = -1;
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_lingerTimer = nullptr;
    int m_lingering = 0;
    std::unique_ptr<char[]> m_scratch; // one read's worth
    std::unordered_map<int, std::unique_ptr<Connection>> m_connections;

    std::mutex m_inboxMutex;
    std::vector<int> m_inbox;
};

// Starts the ingests handed to it on its own thread. The ingester writes in
// place on a thread that isn't the GUI thread, so ingests must not run on the
// workers: a write waiting for the database would hold up their replies.
class IngestRunner : public QObject
{
public:
    explicit IngestRunner(Engine &engine) : m_engine(engine) {}

    // Any thread.
    void submit(Capture capture, qint64 bytes)
    {
        bool wasEmpty;
        {
            std::lock_guard lock(m_queueMutex);
            wasEmpty = m_queue.empty();
            m_queue.push_back(Job{std::move(capture), bytes});
        }
        // One queued call takes everything that arrives until it runs.
        if (wasEmpty)
            QMetaObject::invokeMethod(this, [this] { runQueued(); }, Qt::QueuedConnection);
    }

private:
    struct Job
    {
        Capture capture;
        qint64 bytes;
    };

    void runQueued()
    {
        std::vector<Job> jobs;
        {
            std::lock_guard lock(m_queueMutex);
            jobs.swap(m_queue);
        }
        for (Job &job : jobs)
            runIngest(&m_engine, std::move(job.capture), job.bytes);
    }

    Engine &m_engine;
    std::mutex m_queueMutex;
    std::vector<Job> m_queue;
};

QCoro::Task<> runIngest(Engine *engine, Capture capture, qint64 bytes)
{
    const auto finished = qScopeGuard([engine, bytes] { engine->ingestFinished(bytes); });
    // Made outside the co_await expression: GCC 12 destroys temporaries
    // built inside one twice.
    QCoro::Task<> ingest = engine->ingester().ingest(std::move(capture.slug), std::move(capture.method),
                                                     std::move(capture.headers), std::move(capture.body),
                                                     QDateTime::currentDateTimeUtc());
    co_await ingest;
}

Engine::Engine(PayloadIngester &ingester, int workerCount, int ingestThreadCount, int maxPending)
    : m_ingester(ingester), m_maxPending(maxPending)
{
    m_acceptorWake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_acceptorWake < 0) {
        m_error = QStringLiteral("eventfd: %1").arg(errnoText(errno));
        return;
    }
    for (int i = 0; i < workerCount; ++i) {
        auto worker = std::make_unique<Worker>(*this);
        if (!worker->error().isEmpty()) {
            m_error = worker->error();
            for (Worker *made : m_workers)
                delete made;
            m_workers.clear();
            return;
        }
        m_workers.push_back(worker.release());
    }
    const auto startThread = [this](QObject *object, const QString &name) {
        auto thread = std::make_unique<QThread>();
        thread->setObjectName(name);
        object->moveToThread(thread.get());
        thread->start();
        m_threads.push_back(std::move(thread));
    };
    for (size_t i = 0; i < m_workers.size(); ++i) {
        Worker *worker = m_workers[i];
        startThread(worker, QStringLiteral("capture worker %1").arg(i));
        QMetaObject::invokeMethod(worker, [worker] { worker->begin(); }, Qt::QueuedConnection);
    }
    for (int i = 0; i < ingestThreadCount; ++i) {
        auto *runner = new IngestRunner(*this);
        m_ingesters.push_back(runner);
        startThread(runner, QStringLiteral("capture ingest %1").arg(i));
    }
}

Engine::~Engine()
{
    // Objects are deleted on their own threads as those end.
    for (Worker *worker : m_workers)
        worker->deleteLater();
    for (IngestRunner *runner : m_ingesters)
        runner->deleteLater();
    for (auto &thread : m_threads)
        thread->quit();
    for (auto &thread : m_threads)
        thread->wait();
    if (m_acceptorWake >= 0)
        ::close(m_acceptorWake);
}

void Engine::dispatch(int fd)
{
    ++m_counters.connections;
    const unsigned index = m_nextWorker.fetch_add(1, std::memory_order_relaxed) % m_workers.size();
    m_workers[index]->adopt(fd);
}

void Engine::closeConnections()
{
    for (Worker *worker : m_workers)
        QMetaObject::invokeMethod(worker, [worker] { worker->closeAll(); }, Qt::BlockingQueuedConnection);
}

void Engine::submitIngest(Capture capture, qint64 bytes)
{
    const unsigned index = m_nextIngester.fetch_add(1, std::memory_order_relaxed) % m_ingesters.size();
    m_ingesters[index]->submit(std::move(capture), bytes);
}

void Engine::ingestStarted(qint64 bytes)
{
    m_pendingBytes.fetch_add(bytes);
    const int pending = m_pending.fetch_add(1) + 1;
    int peak = m_counters.peakPending.load(std::memory_order_relaxed);
    while (pending > peak && !m_counters.peakPending.compare_exchange_weak(peak, pending)) {
    }
}

void Engine::ingestFinished(qint64 bytes)
{
    m_pendingBytes.fetch_sub(bytes);
    const int pending = m_pending.fetch_sub(1) - 1;
    // Resume below three quarters of the bound, so accepting doesn't flip on
    // and off with every stored row.
    if (m_acceptorPaused.load() && pending <= m_maxPending * 3 / 4
        && m_pendingBytes.load() <= LocalListener::maxPendingIngestBytes * 3 / 4 && m_acceptorPaused.exchange(false))
        signalEventFd(m_acceptorWake);
}

// ---- Acceptor: the listening socket and its thread ---------------------------

class Acceptor
{
public:
    // `onFailure` runs on the acceptor's thread when the socket fails for good.
    Acceptor(int fd, Engine &engine, std::function<void(QString)> onFailure)
        : m_fd(fd), m_engine(engine), m_onFailure(std::move(onFailure))
    {
        m_thread = std::thread([this] { run(); });
    }

    ~Acceptor()
    {
        m_stopping.store(true);
        signalEventFd(m_engine.acceptorWakeFd());
        m_thread.join();
        ::close(m_fd);
    }

    Acceptor(const Acceptor &) = delete;

private:
    void run()
    {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_engine.acceptorWakeFd(), POLLIN, 0}};
        while (!m_stopping.load()) {
            if (m_engine.isFull()) {
                // Paused: new connections wait in the backlog until enough
                // ingests finish. Announce the pause, then look again, so a
                // finishing ingest either sees it or is seen here.
                m_engine.acceptorPaused().store(true);
                if (m_engine.isFull()) {
                    ++m_engine.counters().acceptPauses;
                    waitForWake(-1);
                    continue;
                }
                m_engine.acceptorPaused().store(false);
            }
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                fail(QStringLiteral("poll: %1").arg(errnoText(errno)));
                return;
            }
            if (fds[1].revents)
                clearEventFd(fds[1].fd);
            if (fds[0].revents & (POLLERR | POLLNVAL)) {
                fail(QStringLiteral("the listening socket failed"));
                return;
            }
            if ((fds[0].revents & POLLIN) && !acceptSome())
                return;
        }
    }

    // False when the socket failed for good.
    bool acceptSome()
    {
        for (int i = 0; i < acceptBatch && !m_engine.isFull() && !m_stopping.load(); ++i) {
            const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                m_engine.dispatch(fd);
                continue;
            }
            switch (errno) {
            case EAGAIN:
#if EAGAIN != EWOULDBLOCK
            case EWOULDBLOCK:
#endif
                return true;
            // Errors of one connection, or pending network errors it carried.
            case EINTR:
            case ECONNABORTED:
            case EPROTO:
            case EPERM:
            case ENETDOWN:
            case ENOPROTOOPT:
            case EHOSTDOWN:
            case ENONET:
            case EHOSTUNREACH:
            case EOPNOTSUPP:
            case ENETUNREACH:
                continue;
            // Out of descriptors or memory: the connection stays in the
            // backlog; try again shortly.
            case EMFILE:
            case ENFILE:
            case ENOBUFS:
            case ENOMEM:
                qCWarning(lcListener) << "accept:" << errnoText(errno) << "- retrying";
                waitForWake(int(resourceRetry.count()));
                return true;
            default:
                fail(QStringLiteral("accept: %1").arg(errnoText(errno)));
                return false;
            }
        }
        return true;
    }

    void waitForWake(int timeoutMs)
    {
        pollfd wake{m_engine.acceptorWakeFd(), POLLIN, 0};
        if (::poll(&wake, 1, timeoutMs) > 0)
            clearEventFd(wake.fd);
    }

    void fail(const QString &error)
    {
        qCWarning(lcListener).noquote() << "listening socket failed:" << error;
        m_onFailure(error);
    }

    const int m_fd;
    Engine &m_engine;
    std::function<void(QString)> m_onFailure;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

} // namespace listener_detail

// ---- LocalListener ------------------------------------------------------------

LocalListener::LocalListener(PayloadIngester &ingester, quint16 port, QObject *parent)
    : QObject(parent), m_ingester(ingester), m_port(port),
      m_workerCount(qBound(2, QThread::idealThreadCount() / 4, 4))
{
}

LocalListener::~LocalListener()
{
    stop();
    if (m_engine) {
        m_engine->closeConnections();
        // Started ingests resume on the workers' threads; they must end first.
        waitForIngests();
        m_engine.reset();
    }
}

void LocalListener::start()
{
    if (m_acceptor)
        return;
    const auto failed = [](const QString &error) {
        writeConsoleLine(QStringLiteral("LocalListener failed to start: ") + error);
    };
    const ListeningSocket socket = openListeningSocket(m_port);
    if (socket.fd < 0) {
        failed(socket.error);
        return;
    }
    if (!m_engine) {
        auto engine = std::make_shared<Engine>(m_ingester, m_workerCount, m_ingestThreadCount, m_maxPendingIngests);
        if (!engine->error().isEmpty()) {
            ::close(socket.fd);
            failed(engine->error());
            return;
        }
        m_engine = std::move(engine);
    }

    const quint64 generation = ++m_generation;
    m_acceptor = std::make_unique<Acceptor>(socket.fd, *m_engine, [this, generation](const QString &) {
        // The acceptor is joined before this object goes, so `this` is alive
        // when the call is queued; Qt drops it if the object dies first.
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                if (m_acceptor && generation == m_generation)
                    setIsRunning(false);
            },
            Qt::QueuedConnection);
    });
    m_boundPort = socket.port;
    setIsRunning(true);
}

void LocalListener::stop()
{
    m_acceptor.reset();
    m_boundPort = 0;
    setIsRunning(false);
}

void LocalListener::setWorkerCount(int count)
{
    m_workerCount = qMax(1, count);
}

void LocalListener::setIngestThreadCount(int count)
{
    m_ingestThreadCount = qMax(1, count);
}

void LocalListener::setMaxPendingIngests(int count)
{
    m_maxPendingIngests = qMax(1, count);
}

LocalListener::Statistics LocalListener::statistics() const
{
    Statistics statistics;
    if (!m_engine)
        return statistics;
    const Engine::Counters &counters = m_engine->counters();
    statistics.connections = counters.connections.load();
    statistics.received = counters.received.load();
    statistics.notFound = counters.notFound.load();
    statistics.badRequests = counters.badRequests.load();
    statistics.tooLarge = counters.tooLarge.load();
    statistics.acceptPauses = counters.acceptPauses.load();
    statistics.pendingIngests = m_engine->pendingIngests();
    statistics.peakPendingIngests = counters.peakPending.load();
    return statistics;
}

bool LocalListener::waitForIngests(QDeadlineTimer deadline)
{
    if (!m_engine || m_engine->pendingIngests() == 0)
        return true;
    QEventLoop loop;
    QTimer check;
    check.setInterval(std::chrono::milliseconds(1));
    connect(&check, &QTimer::timeout, &loop, [&] {
        if (m_engine->pendingIngests() == 0 || deadline.hasExpired())
            loop.quit();
    });
    check.start();
    loop.exec();
    return m_engine->pendingIngests() == 0;
}

void LocalListener::setIsRunning(bool isRunning)
{
    if (m_isRunning == isRunning)
        return;
    m_isRunning = isRunning;
    Q_EMIT isRunningChanged(m_isRunning);
}

} // namespace velquist
