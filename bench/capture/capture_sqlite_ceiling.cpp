// The storage ceiling for local capture: what the ingest's one write per
// request (the app lookup by slug and the payload insert, in one immediate
// transaction) reaches on the bare SQLite C API, on one thread, with nothing
// else to do. Same schema (made by the app's own migrations) and settings
// (WAL, synchronous = NORMAL, foreign keys on) as the capture harness.
//
//   capture_sqlite_ceiling --data /tmp/ceiling --slug bench --seconds 10
//
// Prints one line of JSON: {"rows":N,"seconds":S,"rowsPerSecond":R}.

#include "storage/app_database.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <ctime>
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

class Ceiling
{
public:
    explicit Ceiling(const QString &path)
    {
        check(sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr));
        check(sqlite3_exec(m_db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON",
                           nullptr, nullptr, nullptr));
        m_begin = prepare("BEGIN IMMEDIATE");
        m_commit = prepare("COMMIT");
        m_select = prepare("SELECT * FROM app WHERE slug = ? LIMIT 1");
        m_insert = prepare("INSERT INTO payload (appId, method, headers, body, eventType, receivedAt, forwardStatus, "
                           "forwardResponseBody, forwardResponseHeaders, parentId) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    }

    ~Ceiling()
    {
        for (sqlite3_stmt *statement : {m_begin, m_commit, m_select, m_insert})
            sqlite3_finalize(statement);
        sqlite3_close_v2(m_db);
    }

    void storeOne(const QByteArray &slug, const QByteArray &body)
    {
        step(m_begin, SQLITE_DONE);
        check(sqlite3_bind_text(m_select, 1, slug.constData(), int(slug.size()), SQLITE_STATIC));
        step(m_select, SQLITE_ROW, false);
        const sqlite3_int64 appId = sqlite3_column_int64(m_select, 0);
        sqlite3_reset(m_select);

        char date[32];
        formatNow(date);
        check(sqlite3_bind_int64(m_insert, 1, appId));
        check(sqlite3_bind_text(m_insert, 2, "POST", 4, SQLITE_STATIC));
        check(sqlite3_bind_text(m_insert, 3, kHeaders, -1, SQLITE_STATIC));
        check(sqlite3_bind_text(m_insert, 4, body.constData(), int(body.size()), SQLITE_STATIC));
        check(sqlite3_bind_text(m_insert, 5, "push", 4, SQLITE_STATIC));
        check(sqlite3_bind_text(m_insert, 6, date, -1, SQLITE_TRANSIENT));
        for (int column = 7; column <= 10; ++column)
            check(sqlite3_bind_null(m_insert, column));
        step(m_insert, SQLITE_DONE);
        step(m_commit, SQLITE_DONE);
    }

private:
    static void formatNow(char (&out)[32])
    {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        tm parts{};
        gmtime_r(&now.tv_sec, &parts);
        const size_t length = strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &parts);
        std::snprintf(out + length, sizeof out - length, ".%03ld", now.tv_nsec / 1000000);
    }

    void check(int rc) const
    {
        if (rc != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(m_db));
    }

    sqlite3_stmt *prepare(const char *sql) const
    {
        sqlite3_stmt *statement = nullptr;
        check(sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr));
        return statement;
    }

    void step(sqlite3_stmt *statement, int expected, bool reset = true) const
    {
        const int rc = sqlite3_step(statement);
        if (reset)
            sqlite3_reset(statement);
        if (rc != expected)
            throw std::runtime_error(sqlite3_errmsg(m_db));
    }

    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_begin = nullptr;
    sqlite3_stmt *m_commit = nullptr;
    sqlite3_stmt *m_select = nullptr;
    sqlite3_stmt *m_insert = nullptr;
};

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
        Ceiling ceiling(path);
        const QByteArray slugBytes = slug.toUtf8();
        const QByteArray body = sampleBody();
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        const auto end = start + std::chrono::duration<double>(seconds);
        qint64 rows = 0;
        while (Clock::now() < end) {
            for (int i = 0; i < 64; ++i)
                ceiling.storeOne(slugBytes, body);
            rows += 64;
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const QJsonObject result{{"rows", rows}, {"seconds", elapsed}, {"rowsPerSecond", double(rows) / elapsed}};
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
