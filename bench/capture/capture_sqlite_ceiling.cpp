// SPDX-License-Identifier: MIT
// The storage ceiling for local capture: what the ingest's one write per
// request (the app lookup by slug and the payload insert, in one immediate
// transaction) reaches on the bare SQLite C API, on one thread, with nothing
// else to do. Same schema (made by the app's own migrations) and settings
// (WAL, synchronous = NORMAL, foreign keys on) as the capture harness.
//
//   capture_sqlite_ceiling --data /tmp/ceiling --slug bench --seconds 10
//
// Prints one line of JSON: {"rows":N,"seconds":S,"rowsPerSecond":R}.

#include "common/bare_ingest.h"
#include "storage/app_database.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

using namespace velquist;

namespace {

// What the ingester stores for the benchmark's request: the header JSON and
// body of the ~300-byte POST the wrk script sends.
constexpr char kHeaders[] =
    R"({"Connection":"close","Content-Length":"300","Content-Type":"application\/json","Host":"127.0.0.1",)"
    R"("X-GitHub-Event":"push"})";

QByteArray sampleBody()
{
    QByteArray body = R"({"ref":"refs/heads/main","before":"6113728f27ae82c7b1a177c8d03f9e96e0adf246",)"
                      R"("after":"0000000000000000000000000000000000000000","repository":{"id":1296269,)"
                      R"("full_name":"octocat/Hello-World","private":false},"pusher":{"name":"octocat"},)"
                      R"("sender":{"login":"octocat","id":1}})";
    while (body.size() < 300)
        body.append(' ');
    return body;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral("Bare SQLite rate of the capture's lookup + insert."));
    options.addHelpOption();
    const QCommandLineOption dataOption(QStringLiteral("data"), QStringLiteral("XDG data folder for the database."),
                                        QStringLiteral("folder"));
    const QCommandLineOption slugOption(QStringLiteral("slug"), QStringLiteral("App slug."), QStringLiteral("slug"),
                                        QStringLiteral("bench"));
    const QCommandLineOption secondsOption(QStringLiteral("seconds"), QStringLiteral("How long to insert."),
                                           QStringLiteral("seconds"), QStringLiteral("10"));
    options.addOptions({dataOption, slugOption, secondsOption});
    options.process(application);
    if (!options.isSet(dataOption)) {
        std::fprintf(stderr, "capture_sqlite_ceiling: --data is required\n");
        return 2;
    }
    qputenv("XDG_DATA_HOME", QFile::encodeName(options.value(dataOption)));
    const QString slug = options.value(slugOption);
    const double seconds = options.value(secondsOption).toDouble();

    try {
        QString path;
        {
            // The schema comes from the app's own migrations; then the file is closed.
            AppDatabase schema;
            path = schema.writer().path();
            WebhookApp app;
            app.name = slug;
            app.slug = slug;
            app.baseRelayId = QStringLiteral("bench");
            app.createdAt = QDateTime::currentDateTimeUtc();
            schema.insertApp(app);
        }
        bench::BareIngest ceiling(path);
        const QByteArray slugBytes = slug.toUtf8();
        const QByteArray body = sampleBody();
        const QByteArray headers(kHeaders);
        const QByteArray eventType("push");
        using Clock = std::chrono::steady_clock;
        const auto threadCpu = [] {
            rusage usage{};
            getrusage(RUSAGE_THREAD, &usage);
            return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        };
        const double cpuStart = threadCpu();
        const auto start = Clock::now();
        const auto end = start + std::chrono::duration<double>(seconds);
        qint64 rows = 0;
        while (Clock::now() < end) {
            for (int i = 0; i < 64; ++i)
                ceiling.storeOne(slugBytes, headers, body, eventType);
            rows += 64;
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu = threadCpu() - cpuStart;
        const QJsonObject result{{"rows", rows},
                                 {"seconds", elapsed},
                                 {"rowsPerSecond", double(rows) / elapsed},
                                 {"cpuMicrosecondsPerRow", cpu * 1e6 / double(rows)}};
        std::printf("%s\n", QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
    } catch (const DatabaseError &error) {
        std::fprintf(stderr, "capture_sqlite_ceiling: %s\n", qPrintable(error.description()));
        return 1;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "capture_sqlite_ceiling: %s\n", error.what());
        return 1;
    }
    return 0;
}
