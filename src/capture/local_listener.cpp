// SPDX-License-Identifier: MIT
#include "capture/local_listener.h"

#include "capture/listener/acceptor.h"
#include "capture/listener/capture_engine.h"
#include "capture/listener/listening_socket.h"
#include "core/console_line.h"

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
    // If the limits can't be read, the usual default of 1 024 is assumed.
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
    // Clamped so a huge rlim_t still fits in an int.
    return int(std::min<rlim_t>(limits.rlim_cur, std::numeric_limits<int>::max()));
}

} // namespace

LocalListener::LocalListener(PayloadIngester &ingester, quint16 port, QObject *parent)
    : LocalListener(ingester, port, Limits{}, parent)
{
}

// A quarter of the hardware threads, bounded to 2..4: 8 threads give 2, 32 give 4.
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
    // The acceptor goes first; then the idle handler is cleared before the engine, because its
    // lambda captures `this`.
    stop();
    if (m_engine) {
        // From here on no ingest may call back into this object.
        m_engine->setIdleHandler({});
        m_engine.reset();
    }
}

void LocalListener::start()
{
    // A started listener ignores further calls.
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
    // The engine is made once and kept across stop() and start(), so the limits and thread counts
    // are read only by the first successful start.
    if (!m_engine) {
        const int descriptors = raiseDescriptorLimit();
        // The reserve is the larger of 128 and a sixteenth: 65 536 descriptors give 61 440
        // connections, 1 024 give 896.
        const int available = descriptors - std::max(minimumReservedDescriptors, descriptors / 16);
        const int maxConnections =
            std::max(1, m_limits.maxConnections > 0 ? std::min(m_limits.maxConnections, available) : available);
        auto engine = std::make_unique<CaptureEngine>(
            m_ingester,
            CaptureEngine::Limits{m_workerCount, m_ingestThreadCount, m_limits.maxUnstoredIngests,
                                  m_limits.maxAwaitingForward, m_limits.maxAwaitingForwardBytes, maxConnections,
                                  m_limits.idleTimeout, m_limits.requestByteBudget, m_limits.bodyRatePeriod,
                                  m_limits.minimumBodyRate});
        // m_engine stays empty, so a later start() tries again; the socket closes as `socket` goes
        // out of scope.
        if (!engine->error().isEmpty()) {
            failed(engine->error());
            return;
        }
        m_engine = std::move(engine);
    }

    // Each start gets a new number, so a failure queued by an earlier acceptor can't stop a later
    // one.
    const quint64 generation = ++m_generation;
    m_acceptor = std::make_unique<Acceptor>(std::move(socket.fd), *m_engine, [this, generation](const QString &) {
        // The acceptor is joined before this object goes, so `this` is alive
        // when the call is queued; Qt drops it if the object dies first.
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                // Ignored after stop() or a restart.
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
    // Destroying the acceptor closes the listening socket; the engine and its connections stay.
    m_acceptor.reset();
    m_boundPort = 0;
    setIsRunning(false);
}

void LocalListener::setWorkerCount(int count)
{
    // At least one; read only when the first start() makes the engine.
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
    // Without an engine every figure stays zero.
    if (!m_engine)
        return statistics;
    const CaptureEngine::Counters &counters = m_engine->counters();
    statistics.connections = counters.connections.load();
    statistics.received = counters.received.load();
    statistics.notFound = counters.notFound.load();
    statistics.badRequests = counters.badRequests.load();
    statistics.tooLarge = counters.tooLarge.load();
    statistics.unavailable = counters.unavailable.load();
    statistics.acceptPauses = counters.acceptPauses.load();
    statistics.idleClosed = counters.idleClosed.load();
    statistics.slowClosed = counters.slowClosed.load();
    statistics.evicted = counters.evicted.load();
    statistics.shed = counters.shed.load();
    statistics.budgetWaits = counters.budgetWaits.load();
    statistics.slugReloads = m_engine->slugs().reloads();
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

void LocalListener::drain(std::chrono::milliseconds deadline)
{
    stop();
    // Each call gets a new number; finishDrain() only answers the one in m_drain, so an earlier
    // call's pending reports are dropped.
    const quint64 drain = ++m_drains;
    m_drain = drain;
    if (!m_engine) {
        // Nothing to wait for, but the signal is still queued so it never comes from inside
        // drain().
        QMetaObject::invokeMethod(
            this, [this, drain] { finishDrain(drain, true); }, Qt::QueuedConnection);
        return;
    }
    m_engine->closeUnfinishedConnections();
    // The last ingest to end says so from its thread; the destructor clears
    // the handler before this object goes.
    m_engine->setIdleHandler([this, drain] {
        QMetaObject::invokeMethod(
            this, [this, drain] { finishDrain(drain, true); }, Qt::QueuedConnection);
    });
    // Already idle: the handler may never fire, so the report is queued now. Any second report is
    // ignored once the first clears m_drain.
    if (m_engine->pendingIngests() == 0) {
        QMetaObject::invokeMethod(
            this, [this, drain] { finishDrain(drain, true); }, Qt::QueuedConnection);
    }
    // The timer belongs to `this`, so it dies with the object; it reports whether ingests had
    // ended by the deadline.
    QTimer::singleShot(deadline, this, [this, drain] { finishDrain(drain, m_engine->pendingIngests() == 0); });
}

void LocalListener::finishDrain(quint64 drain, bool allIngestsEnded)
{
    // A replaced or already answered drain emits nothing.
    if (m_drain != drain)
        return;
    m_drain = 0;
    if (m_engine)
        m_engine->setIdleHandler({});
    Q_EMIT drained(allIngestsEnded);
}

void LocalListener::setIsRunning(bool isRunning)
{
    // Emits only on a change, so repeated stop() calls send nothing.
    if (m_isRunning == isRunning)
        return;
    m_isRunning = isRunning;
    Q_EMIT isRunningChanged(m_isRunning);
}

} // namespace velquist
