// SPDX-License-Identifier: MIT
// Runs the real capture path headless: LocalListener + PayloadIngester +
// AppDatabase on one port, with the database under a given XDG data folder,
// until SIGTERM or SIGINT. Then it stops accepting, waits until every started
// ingest has finished and prints one summary line of JSON.
//
//   capture_harness --port 18747 --data /tmp/bench-data --slug bench [options]
//
// See bench/README.md for the options and the summary's fields.

#include "capture/local_listener.h"
#include "capture/payload_ingester.h"
#include "core/stored_date.h"
#include "storage/app_database.h"
#include "storage/queries.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>

using namespace velquist;

namespace {

using Clock = std::chrono::steady_clock;

// This process's own peak resident size. getrusage's ru_maxrss would carry
// over the peak of the process that started it.
long peakResidentKiB()
{
    // Returns 0 when the status file can't be opened or has no VmHWM line, so a zero peakRssKiB in
    // the summary means the figure was not found.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // A line such as "VmHWM:   52340 kB" loses its six-character label, is trimmed to "52340 kB"
    // and split at the space, which leaves 52340 as the value in KiB.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

// CPU seconds (user + system) of the threads whose name starts with
// `prefix`, from /proc; the ingest thread's share is the per-row work.
double threadCpuSeconds(const QByteArray &prefix)
{
    double seconds = 0;
    // Clock ticks per second, the unit of the utime and stime fields read below.
    const long ticks = sysconf(_SC_CLK_TCK);
    const QDir tasks(QStringLiteral("/proc/self/task"));
    // Each entry under /proc/self/task is one thread of this process, so threads of other
    // processes are never counted.
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        // The match is on the start of the name only, so every thread whose name begins with the
        // prefix adds to the sum.
        if (!comm.open(QIODevice::ReadOnly) || !comm.readAll().startsWith(prefix))
            continue;
        QFile stat(tasks.filePath(task + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // Fields after the parenthesised name: state is field 3, utime 14, stime 15.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // Text that is too short to reach stime adds nothing.
        if (fields.size() > 12)
            seconds += double(fields[11].toLongLong() + fields[12].toLongLong()) / double(ticks);
    }
    return seconds;
}

// RUSAGE_SELF covers all threads of this process, including threads that have already ended. The
// seconds and microseconds are summed apart: 1 s 600000 µs of user time plus 0 s 500000 µs of
// system time gives 1 + 1100000 / 1e6 = 2.1 s.
double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Reuses the app that already has this slug when it has an id. Otherwise it inserts a new app
// named after the slug and returns the id from insertApp. Later runs against the same data folder
// therefore add rows to the same app, which is why main subtracts rowsBefore.
qint64 appIdFor(AppDatabase &database, const QString &slug)
{
    const auto existing = database.writer().read([&](Connection &db) { return queries::appBySlug(db, slug); });
    if (existing && existing->id)
        return *existing->id;
    WebhookApp app;
    app.name = slug;
    app.slug = slug;
    app.baseRelayId = QStringLiteral("bench");
    app.createdAt = QDateTime::currentDateTimeUtc();
    return database.insertApp(app);
}

// The result of one count over the payload table for one app.
struct StoredRows
{
    qint64 count = 0;
    double perSecond = 0; // between the first and the last receive time
};

// Each row's receivedAt is taken on the ingest thread just before its write,
// so the spread of those times is the storing time; nothing in the pool
// needs instrumenting.
StoredRows storedRows(AppDatabase &database, qint64 appId)
{
    // One query gives the count and the earliest and latest receivedAt, all read inside the
    // writer's read call.
    return database.writer().read([&](Connection &db) {
        Statement rows = db.statement("SELECT count(*), min(receivedAt), max(receivedAt) FROM payload WHERE appId = ?");
        rows.bindAll(appId);
        rows.step();
        StoredRows stored;
        stored.count = rows.int64(0);
        const auto first = readStoredDate(rows.text(1));
        const auto last = readStoredDate(rows.text(2));
        // A rate needs two or more rows and two parsed, strictly increasing times. With n rows
        // there are n - 1 gaps: 1001 rows spread over 2000 ms give 1000 * 1000 / 2000 = 500 rows
        // per second.
        if (stored.count > 1 && first && last && *first < *last)
            stored.perSecond = double(stored.count - 1) * 1000.0 / double(first->msecsTo(*last));
        return stored;
    });
}

} // namespace

int main(int argc, char **argv)
{
    // Blocked before any thread exists, so every thread inherits the mask and
    // the signals arrive only through the descriptor below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // This is built only after the mask is set, so the threads Qt starts also inherit the blocked
    // signals.
    QCoreApplication application(argc, argv);
    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral("Runs the local capture listener headless until SIGTERM."));
    options.addHelpOption();
    // Port 0 lets the system choose; the real port is read back with boundPort for the ready line.
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("TCP port (0: any free one)."),
                                        QStringLiteral("port"), QStringLiteral("8747"));
    const QCommandLineOption dataOption(QStringLiteral("data"),
                                        QStringLiteral("XDG data folder that holds the database (required)."),
                                        QStringLiteral("folder"));
    const QCommandLineOption slugOption(QStringLiteral("slug"), QStringLiteral("Slug of the app to create if missing."),
                                        QStringLiteral("slug"), QStringLiteral("bench"));
    const QCommandLineOption workersOption(QStringLiteral("workers"), QStringLiteral("Connection worker threads."),
                                           QStringLiteral("count"));
    const QCommandLineOption ingestOption(QStringLiteral("ingest-threads"), QStringLiteral("Ingest threads."),
                                          QStringLiteral("count"));
    const QCommandLineOption pendingOption(QStringLiteral("max-pending"), QStringLiteral("Bound on unstored ingests."),
                                           QStringLiteral("count"));
    const QCommandLineOption connectionsOption(QStringLiteral("max-connections"),
                                               QStringLiteral("Cap on open connections."), QStringLiteral("count"));
    const QCommandLineOption idleOption(QStringLiteral("idle-timeout-ms"),
                                        QStringLiteral("Idle time-out of a connection."), QStringLiteral("ms"));
    const QCommandLineOption budgetOption(QStringLiteral("budget-mib"),
                                          QStringLiteral("Byte budget for request bytes in memory."),
                                          QStringLiteral("MiB"));
    const QCommandLineOption forwardOption(QStringLiteral("forward-to"),
                                           QStringLiteral("Forward every capture of the app to this URL."),
                                           QStringLiteral("url"));
    options.addOptions({portOption, dataOption, slugOption, workersOption, ingestOption, pendingOption,
                        connectionsOption, idleOption, budgetOption, forwardOption});
    // Handles --help and rejects unknown options before anything is opened.
    options.process(application);
    // Exit code 2 marks a usage error, and 1 marks a failure to open the database or start
    // listening.
    if (!options.isSet(dataOption)) {
        std::fprintf(stderr, "capture_harness: --data is required\n");
        return 2;
    }

    // This must run before AppDatabase is constructed, because that constructor takes no path and
    // places the database under the XDG data folder.
    qputenv("XDG_DATA_HOME", QFile::encodeName(options.value(dataOption)));
    const QString slug = options.value(slugOption);

    std::unique_ptr<AppDatabase> database;
    try {
        // The constructor reports failure by throwing DatabaseError, which ends the run with exit
        // code 1.
        database = std::make_unique<AppDatabase>();
    } catch (const DatabaseError &error) {
        std::fprintf(stderr, "capture_harness: %s\n", qPrintable(error.description()));
        return 1;
    }
    const qint64 appId = appIdFor(*database, slug);
    // Rows left by earlier runs in the same folder are counted now, so that rowsStored reports
    // only this run.
    const qint64 rowsBefore = storedRows(*database, appId).count;

    if (options.isSet(forwardOption)) {
        // The forwarding settings are written to the app row before the ingester and listener are
        // built.
        database->writer().write([&](Connection &db) {
            Statement update = db.statement("UPDATE app SET localUrl = ?, isForwardingEnabled = 1 WHERE id = ?");
            update.bindAll(options.value(forwardOption), appId);
            update.execute();
        });
    }

    PayloadIngester ingester(*database);
    // Only the limits given on the command line replace the defaults that Limits holds.
    LocalListener::Limits limits;
    if (options.isSet(connectionsOption))
        limits.maxConnections = options.value(connectionsOption).toInt();
    if (options.isSet(idleOption))
        limits.idleTimeout = std::chrono::milliseconds(options.value(idleOption).toLongLong());
    if (options.isSet(budgetOption))
        limits.requestByteBudget = options.value(budgetOption).toLongLong() * 1024 * 1024;
    LocalListener listener(ingester, quint16(options.value(portOption).toUInt()), limits);
    if (options.isSet(workersOption))
        listener.setWorkerCount(options.value(workersOption).toInt());
    if (options.isSet(ingestOption))
        listener.setIngestThreadCount(options.value(ingestOption).toInt());
    if (options.isSet(pendingOption))
        listener.setMaxPendingIngests(options.value(pendingOption).toInt());
    listener.start();
    if (!listener.isRunning())
        return 1;
    // The line is printed and flushed at once, because stdout to a pipe is block-buffered and a
    // script waiting for "ready" would otherwise stall. boundPort shows the port that was actually
    // chosen when 0 was asked for.
    std::printf("ready port=%u workers=%d ingest-threads=%d max-pending=%d max-connections=%d database=%s\n",
                listener.boundPort(), listener.workerCount(), listener.ingestThreadCount(),
                listener.maxPendingIngests(), listener.statistics().maxConnections,
                qPrintable(database->writer().path()));
    std::fflush(stdout);

    // The blocked SIGTERM and SIGINT become readable data on this descriptor, which the notifier
    // turns into an event on the main loop.
    const int signals = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    QSocketNotifier stopNotifier(signals, QSocketNotifier::Read);
    Clock::time_point drainStart;
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &application, [&] {
        // The signal is never read from the descriptor, so it stays readable; disabling the
        // notifier stops it firing again. The first signal starts the drain, and any later signals
        // are ignored.
        stopNotifier.setEnabled(false);
        drainStart = Clock::now();
        // Starts the drain with a bound of one hour. The drained signal below runs once it has
        // finished.
        listener.drain(std::chrono::hours(1));
    });
    QObject::connect(&listener, &LocalListener::drained, &application, [&] {
        // drainSeconds runs from the first stop signal to the drained signal.
        const double drainSeconds = std::chrono::duration<double>(Clock::now() - drainStart).count();

        const LocalListener::Statistics statistics = listener.statistics();
        // The rate spans every row of the app, including earlier runs, so the summary reports it
        // only when the app had no rows before this run and gives 0.0 otherwise.
        const StoredRows stored = storedRows(*database, appId);
        QJsonObject summary{
            {"connections", qint64(statistics.connections)},
            {"replies200", qint64(statistics.received)},
            {"replies404", qint64(statistics.notFound)},
            {"replies400", qint64(statistics.badRequests)},
            {"replies413", qint64(statistics.tooLarge)},
            {"replies503", qint64(statistics.unavailable)},
            {"rowsStored", stored.count - rowsBefore},
            {"storedRowsPerSecond", rowsBefore == 0 ? stored.perSecond : 0.0},
            {"peakPendingIngests", statistics.peakPendingIngests},
            {"peakUnstoredIngests", statistics.peakUnstoredIngests},
            {"peakAwaitingForward", statistics.peakAwaitingForward},
            {"acceptPauses", qint64(statistics.acceptPauses)},
            {"peakOpenConnections", statistics.peakOpenConnections},
            {"idleClosed", qint64(statistics.idleClosed)},
            {"slowClosed", qint64(statistics.slowClosed)},
            {"evicted", qint64(statistics.evicted)},
            {"shed", qint64(statistics.shed)},
            {"budgetWaits", qint64(statistics.budgetWaits)},
            {"slugReloads", qint64(statistics.slugReloads)},
            {"peakBudgetMiB", double(statistics.peakBudgetBytes) / (1024.0 * 1024.0)},
            {"drainSeconds", drainSeconds},
            {"peakRssKiB", qint64(peakResidentKiB())},
            {"ingestThreadCpuSeconds", threadCpuSeconds("capture ingest")},
            {"processCpuSeconds", processCpuSeconds()},
        };
        // Compact JSON keeps the whole summary on one line after the ready line.
        std::printf("%s\n", QJsonDocument(summary).toJson(QJsonDocument::Compact).constData());
        std::fflush(stdout);
        // Ends the event loop, so exec returns and main closes the signal descriptor.
        QCoreApplication::quit();
    });
    const int status = application.exec();
    ::close(signals);
    return status;
}
