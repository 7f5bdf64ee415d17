// SPDX-License-Identifier: MIT
// velquist-mcp against the sqlite3 command-line shell on one database file of
// 1,000,000 payloads (about 1 KB of body each) across 20 apps. Both programs
// run for the whole benchmark, fed through pipes: each call is one request
// line to velquist-mcp and its reply line, versus the same SQL statements
// (the ones the tool runs, values written in) to the shell and its output up
// to a marker line. Calls of the two alternate, so the page cache and machine
// noise treat them alike. Prints per-call latency and the ratio.
//
//   bench_mcp [--data DIR] [--mcp PATH] [--sqlite3 PATH] [--payloads N] [--rounds N]
//
// The database is built once in DIR (default: $TMPDIR/velquist-bench-mcp)
// and reused while its payload count matches.

#include "core/stored_date.h"
#include "storage/app_database.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The parent's environment is copied from here, adjusted, and handed to both children.
extern char **environ;

using namespace velquist;

namespace {

constexpr int kApps = 20;
// Apps 15 to 19 are stored as outgoing. Cases built with round % kFirstOutgoingApp use only apps 0
// to 14.
constexpr int kFirstOutgoingApp = 15;

QString slugOf(int app)
{
    // Two digits with a leading zero: app 3 gives "app-03".
    return QStringLiteral("app-%1").arg(app, 2, 10, QLatin1Char('0'));
}

// Payload i (id i + 1) belongs to app i % 20. Every 100th is a replay of the
// payload 40 before it (same app); every 1000th of those replays a replay, so
// chains reach a depth of two.
int appOfPayload(qint64 i)
{
    return int(i % kApps);
}

std::optional<qint64> parentOf(qint64 i)
{
    // Payload 99 (id 100) points to id 60, which is payload 59. Payload 139 (id 140) points to id
    // 100, itself a replay, so the chain is 140 → 100 → 60. Forty apart keeps the app, because 40
    // is a multiple of 20.
    if (i % 100 == 99 || i % 1000 == 139)
        return i - 40 + 1;
    return std::nullopt;
}

const char *const kEventTypes[] = {
    "invoice.paid", "invoice.created", "customer.created", "charge.refunded",    "push",
    "pull_request", "orders/create",   "orders/paid",      "checkout.completed", "subscription.updated"};
const char *const kWords[] = {"alpha", "bravo",  "charlie", "delta", "echo", "foxtrot",  "golf",  "hotel",
                              "india", "juliet", "kilo",    "lima",  "mike", "november", "oscar", "papa"};

QByteArray bodyOf(qint64 i)
{
    // Runs of seven payloads share an event type. "needle " goes into payloads 25,000, 75,000, … —
    // 20 of them per 1,000,000. Each of these numbers is a multiple of 20, so all of them belong
    // to app-00.
    QByteArray body = "{\"type\":\"" + QByteArray(kEventTypes[(i / 7) % 10]) + "\",\"id\":\"evt_"
        + QByteArray::number(i) + "\",\"customer\":\"cus_" + QByteArray::number(i % 9973) + "\",\"note\":\"";
    if (i % 50000 == 25000)
        body += "needle ";
    // The filler words come from a multiply-add sequence seeded by i, so each body is the same
    // every time the database is rebuilt. The words stop once the body reaches 1,000 bytes; the
    // closing quote and brace follow.
    quint64 state = quint64(i) * 6364136223846793005ULL + 1442695040888963407ULL;
    while (body.size() < 1000) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        body += kWords[(state >> 33) % 16];
        body += ' ';
    }
    body += "\"}";
    return body;
}

std::optional<qint64> statusOf(qint64 i)
{
    // The status depends on (i / 20) % 20, so each block of 20 consecutive payloads, one per app,
    // shares it. Values 3 and 7 give 500 and 404, value 11 gives no status, and all other values
    // give 200.
    switch ((i / kApps) % 20) {
    case 3:
        return 500;
    case 7:
        return 404;
    case 11:
        return std::nullopt;
    default:
        return 200;
    }
}

void buildDatabase(const QString &path, qint64 payloads)
{
    // The old file and its WAL and shared-memory files are removed together, so no old journal is
    // applied to the new file.
    QFile::remove(path);
    QFile::remove(path + "-wal");
    QFile::remove(path + "-shm");
    {
        // The desktop application's schema, through its migrations.
        AppDatabase schema(path);
        // appId is later written as appOfPayload(i) + 1. That matches these apps only when
        // insertApp gives ids 1 to 20 in insertion order.
        for (int app = 0; app < kApps; ++app) {
            WebhookApp record;
            record.name = QStringLiteral("App %1").arg(app);
            record.slug = slugOf(app);
            record.appType = app >= kFirstOutgoingApp ? WebhookApp::AppType::outgoing : WebhookApp::AppType::incoming;
            record.baseRelayId = QStringLiteral("base");
            record.localUrl = QStringLiteral("http://127.0.0.1:3000/hook");
            record.createdAt = QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC).addSecs(app);
            schema.insertApp(record);
        }
    }

    Connection db = Connection::open(path, Connection::OpenMode::readWrite);
    // The bulk load runs in one transaction, with no journal and no syncing. After COMMIT, ANALYZE
    // gathers statistics for the query planner and WAL mode is set again.
    db.execute("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; BEGIN");
    Statement insert =
        db.prepare("INSERT INTO payload (id, appId, method, headers, body, eventType, receivedAt, forwardStatus, "
                   "forwardResponseBody, forwardResponseHeaders, parentId) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    const QByteArray headers = R"({"content-type":"application\/json","user-agent":"Bench\/1.0"})";
    const QDateTime start(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
    QElapsedTimer clock;
    clock.start();
    for (qint64 i = 0; i < payloads; ++i) {
        const std::optional<qint64> status = statusOf(i);
        const QByteArray body = bodyOf(i);
        insert.reset();
        // Ids are written explicitly as i + 1, so the parent ids from parentOf point to the right
        // rows. The forward response fields are set only for payloads that have a status.
        insert.bindAll(i + 1, qint64(appOfPayload(i) + 1), "POST", headers, body, QByteArray(kEventTypes[(i / 7) % 10]),
                       start.addMSecs(i * 1500), status,
                       status ? std::optional<QByteArray>(status == 200 ? "ok" : "upstream failed") : std::nullopt,
                       status ? std::optional<QByteArray>("{}") : std::nullopt, parentOf(i));
        insert.execute();
        if ((i + 1) % 200000 == 0)
            std::fprintf(stderr, "  %lld payloads written (%.1f s)\n", (long long)(i + 1), clock.elapsed() / 1000.0);
    }
    db.execute("COMMIT; ANALYZE; PRAGMA journal_mode = WAL");
}

qint64 payloadCount(const QString &path)
{
    // Ids are written as 1 to N, so max(id) stands for the count. A missing or unreadable file
    // gives -1, which main treats as a reason to rebuild.
    if (!QFileInfo::exists(path))
        return -1;
    try {
        Connection db = Connection::open(path, Connection::OpenMode::readOnly);
        Statement count = db.prepare("SELECT max(id) FROM payload");
        return count.step() ? count.int64(0) : -1;
    } catch (const DatabaseError &) {
        return -1;
    }
}

// A child process fed through a pipe, read line by line.
class Child
{
public:
    Child(const QList<QByteArray> &arguments, const QList<QByteArray> &environment)
    {
        // The child reads its stdin from in[0] and writes its stdout to out[1]. After the dup2
        // steps, all four original descriptors are closed in the child. The parent keeps in[1] for
        // writing and out[0] for reading.
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        for (int fd : {in[0], in[1], out[0], out[1]})
            posix_spawn_file_actions_addclose(&actions, fd);
        std::vector<char *> argv;
        for (const QByteArray &argument : arguments)
            argv.push_back(const_cast<char *>(argument.constData()));
        argv.push_back(nullptr);
        std::vector<char *> envp;
        for (const QByteArray &entry : environment)
            envp.push_back(const_cast<char *>(entry.constData()));
        envp.push_back(nullptr);
        // posix_spawn does not search PATH, so the first argument must be a path to the program.
        // The child gets only the environment passed in.
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            throw std::runtime_error("could not start " + arguments.first().toStdString());
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }

    ~Child()
    {
        // Closing the write end gives the child end of file on its input. waitpid then blocks
        // until the child exits.
        close(m_in);
        close(m_out);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }

    // Nanoseconds this process has run on a CPU so far (the scheduler's own
    // count), steadier than wall time on a shared machine.
    qint64 cpuNanoseconds() const
    {
        QFile stat(QStringLiteral("/proc/%1/schedstat").arg(m_pid));
        if (!stat.open(QIODevice::ReadOnly))
            return 0;
        // The first field of schedstat is the time on CPU in nanoseconds. If the file cannot be
        // opened, this returns 0, and the CPU columns then read zero.
        return stat.readAll().split(' ').value(0).toLongLong();
    }

    void send(const QByteArray &text)
    {
        qsizetype written = 0;
        while (written < text.size()) {
            // Writes are repeated until the whole text is sent, and are retried when interrupted.
            // Because main ignores SIGPIPE, a child that has exited shows up here as a thrown
            // error rather than a signal.
            const ssize_t n = write(m_in, text.constData() + written, size_t(text.size() - written));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw std::runtime_error("child closed its input");
            written += n;
        }
    }

    QByteArray readLine()
    {
        for (;;) {
            // m_start is where the unread data begins. With buffer "a\nb" and start 0, the call
            // returns "a" without its newline and leaves start at 2. The next call then reads more
            // data until another newline arrives.
            const qsizetype newline = m_buffer.indexOf('\n', m_start);
            if (newline >= 0) {
                QByteArray line = m_buffer.sliced(m_start, newline - m_start);
                m_start = newline + 1;
                // The buffer is emptied only when every byte in it has been consumed.
                if (m_start == m_buffer.size()) {
                    m_buffer.clear();
                    m_start = 0;
                }
                return line;
            }
            char chunk[65536];
            const ssize_t n = read(m_out, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            // End of output, or a read error, throws instead of returning a partial line.
            if (n <= 0)
                throw std::runtime_error("child ended its output");
            m_buffer.append(chunk, n);
        }
    }

private:
    pid_t m_pid = 0;
    int m_in = -1;
    int m_out = -1;
    QByteArray m_buffer;
    qsizetype m_start = 0;
};

QByteArray quoted(const QString &text)
{
    QString escaped = text;
    // Single quotes are doubled for an SQL string literal: O'Brien becomes 'O''Brien'.
    escaped.replace(u'\'', QStringLiteral("''"));
    return "'" + escaped.toUtf8() + "'";
}

// The statements a tool call runs, as velquist-mcp runs them, values written in.
namespace sql {

QByteArray appBySlug(const QString &slug)
{
    // Each statement ends with ";\n", so the shell runs it as soon as the line arrives.
    return "SELECT * FROM app WHERE slug = " + quoted(slug) + " LIMIT 1;\n";
}

QByteArray payloads(const QString &slug, int limit)
{
    return "SELECT p.id, p.appId, p.method, p.eventType, p.receivedAt, p.forwardStatus, p.parentId\n"
           "FROM payload p\nJOIN app a ON p.appId = a.id\nWHERE a.slug = "
        + quoted(slug) + "\nAND p.parentId IS NULL ORDER BY p.receivedAt DESC LIMIT " + QByteArray::number(limit)
        + ";\n";
}

QByteArray payloadDetail(qint64 id)
{
    return "SELECT p.*, a.name as appName, a.slug as appSlug\nFROM payload p\nJOIN app a ON p.appId = a.id\n"
           "WHERE p.id = "
        + QByteArray::number(id) + ";\n";
}

QByteArray parentOf(qint64 id)
{
    return "SELECT parentId FROM payload WHERE id = " + QByteArray::number(id) + ";\n";
}

QByteArray chain(qint64 root)
{
    // The recursive step adds every payload whose parentId is already in the chain. So the result
    // is the root and all of its descendants, in time order.
    return "WITH RECURSIVE chain(id) AS (\n    SELECT " + QByteArray::number(root)
        + "\n    UNION ALL\n    SELECT p.id FROM payload p JOIN chain c ON p.parentId = c.id\n)\n"
          "SELECT payload.* FROM payload\nJOIN chain ON payload.id = chain.id\nORDER BY payload.receivedAt ASC;\n";
}

QByteArray errors(const std::optional<QString> &slug, int limit)
{
    return "SELECT p.id, p.appId, a.name as appName, a.slug as appSlug,\n"
           "p.method, p.eventType, p.receivedAt, p.forwardStatus, p.forwardResponseBody\n"
           "FROM payload p\nJOIN app a ON p.appId = a.id\nWHERE p.forwardStatus >= 400"
        + (slug ? " AND a.slug = " + quoted(*slug) : QByteArray()) + " ORDER BY p.receivedAt DESC LIMIT "
        + QByteArray::number(limit) + ";\n";
}

QByteArray search(const QString &query, const std::optional<QString> &slug, int limit)
{
    return "SELECT p.id, p.appId, a.name as appName, a.slug as appSlug,\n"
           "p.method, p.eventType, p.receivedAt, p.forwardStatus, p.body\n"
           "FROM payload p\nJOIN app a ON p.appId = a.id\nWHERE p.body LIKE '%' || "
        + quoted(query) + " || '%'" + (slug ? " AND a.slug = " + quoted(*slug) : QByteArray())
        + " ORDER BY p.receivedAt DESC LIMIT " + QByteArray::number(limit) + ";\n";
}

} // namespace sql

struct Call
{
    QByteArray request; // one JSON-RPC line
    QByteArray sql; // the same statements for the shell
};

struct Case
{
    QString name;
    int calls;
    // make(round) builds the call for that round. Most cases vary the slug or id by round; some
    // ignore it.
    std::function<Call(int round)> make;
};

QByteArray toolCall(const QString &tool, const QJsonObject &arguments)
{
    // The static counter gives each request a new id. Compact output plus a newline makes one
    // request line.
    static int id = 0;
    return QJsonDocument(QJsonObject{{"jsonrpc", "2.0"},
                                     {"id", ++id},
                                     {"method", "tools/call"},
                                     {"params", QJsonObject{{"name", tool}, {"arguments", arguments}}}})
               .toJson(QJsonDocument::Compact)
        + '\n';
}

// The ids the ancestor walk of get_replays visits, read from the file.
QList<qint64> walkFrom(Connection &db, qint64 id)
{
    // The walk follows parentId until the value is null or the row is missing. Starting from 140,
    // it visits 140, 100 and 60.
    QList<qint64> visited{id};
    Statement parent = db.prepare("SELECT parentId FROM payload WHERE id = ?");
    for (;;) {
        parent.reset();
        parent.bindAll(visited.last());
        if (!parent.step() || parent.isNull(0))
            return visited;
        visited.append(parent.int64(0));
    }
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // An even count averages the two middle values: {1, 3, 5, 7} gives 4.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    // With SIGPIPE ignored, writing to a child that has exited gives an error return that send
    // turns into an exception.
    std::signal(SIGPIPE, SIG_IGN);

    QString dataDir = QDir::tempPath() + QStringLiteral("/velquist-bench-mcp");
    QString mcpPath = QStringLiteral(VELQUIST_MCP_PATH);
    QString sqlitePath = QStringLiteral("/usr/bin/sqlite3");
    qint64 payloads = 1000000;
    int rounds = 1;
    const QStringList args = application.arguments();
    // Options are read in pairs. Unknown names are skipped, and a last option with no value is
    // ignored.
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--data")
            dataDir = args[i + 1];
        else if (args[i] == "--mcp")
            mcpPath = args[i + 1];
        else if (args[i] == "--sqlite3")
            sqlitePath = args[i + 1];
        else if (args[i] == "--payloads")
            payloads = args[i + 1].toLongLong();
        else if (args[i] == "--rounds")
            rounds = args[i + 1].toInt();
    }

    QDir().mkpath(dataDir);
    const QString path = dataDir + QStringLiteral("/velquist.sqlite");
    // The database is rebuilt whenever its highest id differs from the requested payload count.
    if (payloadCount(path) != payloads) {
        std::fprintf(stderr, "Building %lld payloads across %d apps in %s\n", (long long)payloads, kApps,
                     qPrintable(path));
        QElapsedTimer clock;
        clock.start();
        buildDatabase(path, payloads);
        std::fprintf(stderr, "Built in %.1f s (%.0f MB)\n", clock.elapsed() / 1000.0, QFileInfo(path).size() / 1e6);
    }

    // velquist-mcp finds the file as <XDG_DATA_HOME>/<empty bundle id>/velquist.sqlite.
    QList<QByteArray> environment;
    for (char **entry = environ; *entry; ++entry) {
        const QByteArray text(*entry);
        // Any inherited copies of the two variables are dropped before new ones are added, so each
        // appears once in both children's environments.
        if (!text.startsWith("XDG_DATA_HOME=") && !text.startsWith("VELQUIST_BUNDLE_ID="))
            environment << text;
    }
    environment << "XDG_DATA_HOME=" + dataDir.toUtf8() << "VELQUIST_BUNDLE_ID=";

    Connection db = Connection::open(path, Connection::OpenMode::readOnly);
    // With 1,000,000 payloads this gives payload 500,139, whose id 500,140 walks to 500,100 and
    // then to 500,060. That last id is the root.
    const qint64 deepReplay = 1000 * ((payloads / 1000) / 2) + 139; // a replay of a replay
    const QList<qint64> walk = walkFrom(db, deepReplay + 1);
    const qint64 root = walk.last();

    // A stride of 7919 modulo the payload count spreads the ids: round 1 gives id 7,920.
    auto pointId = [&](int round) { return qint64((round * 7919LL) % payloads) + 1; };
    const std::vector<Case> cases{
        {"get_payloads", 200,
         [&](int round) {
             const QString slug = slugOf(round % kFirstOutgoingApp);
             return Call{toolCall("get_payloads", {{"app_slug", slug}}),
                         sql::appBySlug(slug) + sql::payloads(slug, 50)};
         }},
        {"get_payloads limit 200", 100,
         [&](int round) {
             const QString slug = slugOf(round % kApps);
             return Call{toolCall("get_payloads", {{"app_slug", slug}, {"limit", 200}}),
                         sql::appBySlug(slug) + sql::payloads(slug, 200)};
         }},
        {"get_payload", 300,
         [&](int round) {
             const qint64 id = pointId(round);
             return Call{toolCall("get_payload", {{"payload_id", id}}),
                         sql::payloadDetail(id) + sql::appBySlug(slugOf(appOfPayload(id - 1)))};
         }},
        {"get_replays", 5,
         [&](int) {
             QByteArray statements;
             // There is one parent lookup for every id on the walk, including the last one, whose
             // parent is null. The chain query from the root follows.
             for (const qint64 id : walk)
                 statements += sql::parentOf(id);
             return Call{toolCall("get_replays", {{"payload_id", deepReplay + 1}}), statements + sql::chain(root)};
         }},
        {"get_errors app_slug", 200,
         [&](int round) {
             const QString slug = slugOf(round % kFirstOutgoingApp);
             return Call{toolCall("get_errors", {{"app_slug", slug}}), sql::errors(slug, 50)};
         }},
        {"get_errors", 5,
         [&](int) {
             return Call{toolCall("get_errors", {}), sql::errors(std::nullopt, 50)};
         }},
        {"search_payloads", 5,
         [&](int) {
             return Call{toolCall("search_payloads", {{"query", "needle"}}),
                         sql::search(QStringLiteral("needle"), std::nullopt, 20)};
         }},
        {"search_payloads app_slug", 5,
         [&](int round) {
             const QString slug = slugOf(round % kApps);
             return Call{toolCall("search_payloads", {{"query", "needle"}, {"app_slug", slug}}),
                         sql::search(QStringLiteral("needle"), slug, 20)};
         }},
    };

    // Each child is started once and kept for every case, so start-up is never timed.
    Child mcp({mcpPath.toUtf8()}, environment);
    Child shell({sqlitePath.toUtf8(), "-batch", path.toUtf8()}, environment);
    // The shell prints this line after each call's statements, and reading stops when it appears.
    // No result line may equal it.
    const QByteArray marker = "@@velquist-bench-end@@";

    auto timeMcp = [&](const Call &call) {
        QElapsedTimer clock;
        clock.start();
        mcp.send(call.request);
        const QByteArray reply = mcp.readLine();
        const double micros = clock.nsecsElapsed() / 1000.0;
        // A reply without "result", or with "isError", throws, so a failed call is never counted
        // as a fast one.
        if (!reply.contains("\"result\"") || reply.contains("\"isError\""))
            throw std::runtime_error("velquist-mcp failed: " + reply.left(300).toStdString());
        return micros;
    };
    auto timeShell = [&](const Call &call) {
        QElapsedTimer clock;
        clock.start();
        shell.send(call.sql + ".print " + marker + "\n");
        // Output lines before the marker are read and discarded.
        while (shell.readLine() != marker) {}
        return clock.nsecsElapsed() / 1000.0;
    };

    std::printf("velquist-mcp vs sqlite3 shell, %lld payloads, %d apps, microseconds per call:\n"
                "wall-clock round trip (median; mean) and the child's own CPU time (mean)\n",
                (long long)payloads, kApps);
    std::printf("%-26s %6s %24s %24s %7s %7s\n", "tool", "calls", "velquist-mcp wall; cpu", "sqlite3 wall; cpu",
                "ratio", "cpu");
    bool allWithin = true;
    for (const Case &benchCase : cases) {
        // Warm both: statements prepared, pages in the cache, a few rounds of
        // the case's calls (one for the scans, which each take seconds).
        for (int round = 0; round < qMin(benchCase.calls / 10, 20) + 1; ++round) {
            timeMcp(benchCase.make(round));
            timeShell(benchCase.make(round));
        }
        std::vector<double> mcpTimes, shellTimes;
        // CPU readings are taken around the measured loop only, so warm-up is left out.
        const qint64 mcpCpuBefore = mcp.cpuNanoseconds();
        const qint64 shellCpuBefore = shell.cpuNanoseconds();
        for (int round = 0; round < benchCase.calls * rounds; ++round) {
            const Call call = benchCase.make(round);
            // Even rounds time the shell first and odd rounds time the mcp child first, so neither
            // always runs on pages the other just read.
            if (round % 2) {
                mcpTimes.push_back(timeMcp(call));
                shellTimes.push_back(timeShell(call));
            } else {
                shellTimes.push_back(timeShell(call));
                mcpTimes.push_back(timeMcp(call));
            }
        }
        // mcpTimes holds calls × rounds entries, so CPU time is averaged per measured call.
        const double calls = double(mcpTimes.size());
        const double mcpCpu = (mcp.cpuNanoseconds() - mcpCpuBefore) / 1000.0 / calls;
        const double shellCpu = (shell.cpuNanoseconds() - shellCpuBefore) / 1000.0 / calls;
        const double mcpMedian = median(mcpTimes);
        const double shellMedian = median(shellTimes);
        auto mean = [](const std::vector<double> &v) {
            double sum = 0;
            for (double x : v)
                sum += x;
            return sum / double(v.size());
        };
        // The ratio compares medians: 900 µs against 600 µs is 1.50, which still counts as within.
        const double ratio = mcpMedian / shellMedian;
        allWithin = allWithin && ratio <= 1.5;
        std::printf("%-26s %6zu %9.0f; %5.0f; %6.0f %9.0f; %5.0f; %6.0f %6.2fx %6.2fx%s\n", qPrintable(benchCase.name),
                    mcpTimes.size(), mcpMedian, mean(mcpTimes), mcpCpu, shellMedian, mean(shellTimes), shellCpu, ratio,
                    mcpCpu / shellCpu, ratio <= 1.5 ? "" : "  > 1.5x");
        std::fflush(stdout);
    }
    // The exit status is 0 either way; only this printed line reports the result.
    std::printf("%s\n", allWithin ? "every tool within 1.5x of the shell" : "some tools above 1.5x of the shell");
    return 0;
}
