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
#include "storage/app_database.h"
#include "storage/queries.h"
#include "core/stored_date.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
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

long peakResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

qint64 appIdFor(AppDatabase &database, const QString &slug)
{
    const auto existing =
        database.writer().read([&](Connection &db) { return queries::appBySlug(db, slug); });
    if (existing && existing->id)
        return *existing->id;
    WebhookApp app;
    app.name = slug;
    app.slug = slug;
    app.baseRelayId = QStringLiteral("bench");
    app.createdAt = QDateTime::currentDateTimeUtc();
    return database.insertApp(app);
}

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
    return database.writer().read([&](Connection &db) {
        Statement rows = db.statement("SELECT count(*), min(receivedAt), max(receivedAt) FROM payload WHERE appId = ?");
        rows.bindAll(appId);
        rows.step();
        StoredRows stored;
        stored.count = rows.int64(0);
        const auto first = readStoredDate(rows.text(1));
        const auto last = readStoredDate(rows.text(2));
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

    QCoreApplication application(argc, argv);
    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral("Runs the local capture listener headless until SIGTERM."));
    options.addHelpOption();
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
    const QCommandLineOption pendingOption(QStringLiteral("max-pending"),
                                           QStringLiteral("Bound on unfinished ingests."), QStringLiteral("count"));
    options.addOptions({portOption, dataOption, slugOption, workersOption, ingestOption, pendingOption});
    options.process(application);
    if (!options.isSet(dataOption)) {
        std::fprintf(stderr, "capture_harness: --data is required\n");
        return 2;
    }

    qputenv("XDG_DATA_HOME", QFile::encodeName(options.value(dataOption)));
    const QString slug = options.value(slugOption);

    std::unique_ptr<AppDatabase> database;
    try {
        database = std::make_unique<AppDatabase>();
    } catch (const DatabaseError &error) {
        std::fprintf(stderr, "capture_harness: %s\n", qPrintable(error.description()));
        return 1;
    }
    const qint64 appId = appIdFor(*database, slug);
    const qint64 rowsBefore = storedRows(*database, appId).count;

    PayloadIngester ingester(*database);
    LocalListener listener(ingester, quint16(options.value(portOption).toUInt()));
    if (options.isSet(workersOption))
        listener.setWorkerCount(options.value(workersOption).toInt());
    if (options.isSet(ingestOption))
        listener.setIngestThreadCount(options.value(ingestOption).toInt());
    if (options.isSet(pendingOption))
        listener.setMaxPendingIngests(options.value(pendingOption).toInt());
    listener.start();
    if (!listener.isRunning())
        return 1;
    std::printf("ready port=%u workers=%d ingest-threads=%d max-pending=%d database=%s\n", listener.boundPort(),
                listener.workerCount(), listener.ingestThreadCount(), listener.maxPendingIngests(),
                qPrintable(database->writer().path()));
    std::fflush(stdout);

    const int signals = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    QSocketNotifier stopNotifier(signals, QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &application, [&] {
        stopNotifier.setEnabled(false);
        const auto drainStart = Clock::now();
        listener.stop();
        listener.waitForIngests();
        const double drainSeconds = std::chrono::duration<double>(Clock::now() - drainStart).count();

        const LocalListener::Statistics statistics = listener.statistics();
        const StoredRows stored = storedRows(*database, appId);
        QJsonObject summary{
            {"connections", qint64(statistics.connections)},
            {"replies200", qint64(statistics.received)},
            {"replies404", qint64(statistics.notFound)},
            {"replies400", qint64(statistics.badRequests)},
            {"replies413", qint64(statistics.tooLarge)},
            {"rowsStored", stored.count - rowsBefore},
            {"storedRowsPerSecond", rowsBefore == 0 ? stored.perSecond : 0.0},
            {"peakPendingIngests", statistics.peakPendingIngests},
            {"acceptPauses", qint64(statistics.acceptPauses)},
            {"drainSeconds", drainSeconds},
            {"peakRssKiB", qint64(peakResidentKiB())},
        };
        std::printf("%s\n", QJsonDocument(summary).toJson(QJsonDocument::Compact).constData());
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    const int status = application.exec();
    ::close(signals);
    return status;
}
