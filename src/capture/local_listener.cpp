// SPDX-License-Identifier: MIT
#include "capture/local_listener.h"

#include "capture/listener/acceptor.h"
#include "capture/listener/capture_engine.h"
#include "capture/listener/listening_socket.h"
#include "core/console_line.h"

#include <QEventLoop>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <limits>

namespace velquist {

using namespace listener_detail;

namespace {

// Raises the soft descriptor limit to the hard one: a listener on every
// interface must not run out at the usual 1 024. Returns the soft limit in
// force.
int raiseDescriptorLimit()
{
    rlimit limits{};
    if (::getrlimit(RLIMIT_NOFILE, &limits) != 0)
        return 1024;
    if (limits.rlim_cur < limits.rlim_max) {
        rlimit raised = limits;
        // An unlimited hard limit is still bounded by the kernel's nr_open.
        raised.rlim_cur = limits.rlim_max == RLIM_INFINITY ? rlim_t(1) << 20 : limits.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limits = raised;
    }
    return int(std::min<rlim_t>(limits.rlim_cur, std::numeric_limits<int>::max()));
}

} // namespace

LocalListener::LocalListener(PayloadIngester &ingester, quint16 port, QObject *parent)
    : LocalListener(ingester, port, Limits{}, parent)
{
}

LocalListener::LocalListener(PayloadIngester &ingester, quint16 port, const Limits &limits, QObject *parent)
    : QObject(parent),
      m_ingester(ingester),
      m_port(port),
      m_workerCount(qBound(2, QThread::idealThreadCount() / 4, 4)),
      m_limits(limits)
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
    ListeningSocket socket = ListeningSocket::open(m_port);
    if (!socket.fd) {
        failed(socket.error);
        return;
    }
    if (!m_engine) {
        const int descriptors = raiseDescriptorLimit();
        const int available = descriptors - std::max(minimumReservedDescriptors, descriptors / 16);
        const int maxConnections =
            std::max(1, m_limits.maxConnections > 0 ? std::min(m_limits.maxConnections, available) : available);
        auto engine = std::make_unique<CaptureEngine>(
            m_ingester,
            CaptureEngine::Limits{m_workerCount, m_ingestThreadCount, m_limits.maxUnstoredIngests,
                                  m_limits.maxAwaitingForward, m_limits.maxAwaitingForwardBytes, maxConnections,
                                  m_limits.idleTimeout, m_limits.requestByteBudget});
        if (!engine->error().isEmpty()) {
            failed(engine->error());
            return;
        }
        m_engine = std::move(engine);
    }

    const quint64 generation = ++m_generation;
    m_acceptor = std::make_unique<Acceptor>(std::move(socket.fd), *m_engine, [this, generation](const QString &) {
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
    m_limits.maxUnstoredIngests = qMax(1, count);
}

LocalListener::Statistics LocalListener::statistics() const
{
    Statistics statistics;
    if (!m_engine)
        return statistics;
    const CaptureEngine::Counters &counters = m_engine->counters();
    statistics.connections = counters.connections.load();
    statistics.received = counters.received.load();
    statistics.notFound = counters.notFound.load();
    statistics.badRequests = counters.badRequests.load();
    statistics.tooLarge = counters.tooLarge.load();
    statistics.acceptPauses = counters.acceptPauses.load();
    statistics.idleClosed = counters.idleClosed.load();
    statistics.evicted = counters.evicted.load();
    statistics.budgetWaits = counters.budgetWaits.load();
    statistics.pendingIngests = m_engine->pendingIngests();
    statistics.peakPendingIngests = counters.peakPending.load();
    statistics.unstoredIngests = m_engine->unstoredIngests();
    statistics.peakUnstoredIngests = counters.peakUnstored.load();
    statistics.awaitingForward = m_engine->awaitingForward();
    statistics.peakAwaitingForward = counters.peakAwaitingForward.load();
    statistics.openConnections = m_engine->openConnections();
    statistics.peakOpenConnections = counters.peakConnections.load();
    statistics.maxConnections = m_engine->limits().maxConnections;
    statistics.peakBudgetBytes = counters.peakBudget.load();
    return statistics;
}

bool LocalListener::waitForIngests(QDeadlineTimer deadline)
{
    if (!m_engine)
        return true;
    // Ingests may need this thread's event loop (their announcements run on
    // the GUI thread), so the wait runs it; the last ingest to finish wakes it.
    QEventLoop loop;
    m_engine->setIdleHandler([&loop] { QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection); });
    const auto clearHandler = qScopeGuard([this] { m_engine->setIdleHandler({}); });
    QTimer expiry;
    expiry.setSingleShot(true);
    connect(&expiry, &QTimer::timeout, &loop, &QEventLoop::quit);
    while (m_engine->pendingIngests() != 0 && !deadline.hasExpired()) {
        if (!deadline.isForever())
            expiry.start(std::max<qint64>(1, deadline.remainingTime()));
        loop.exec();
    }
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
