// SPDX-License-Identifier: MIT
// The payload list's and velquist-mcp's reads, and the deletes, on a
// database as the schema stood after "v4" (before) and the same rows after
// the current migrations and a caught-up search index (after).
//
//   bench_payload_queries [rows = 100000] [large bodies = 50] [folder = $TMPDIR] [--no-clear]
//
// Builds the "v4" file (one app with `rows` ~1 KB JSON bodies and `large`
// bodies of 5 MiB, 1 % replays, some replays of replays, 10 % forward errors;
// a second app with a tenth as many rows), copies it, opens the copy with
// AppDatabase (the migrations run, timed) and fills the search index (timed).
// Then it times each read on both files, alternating, and prints the median
// and range of five runs after one warm-up. A separate case times "Clear
// Webhooks" for an app with 2,000 of 20,000 rows on fresh files. README.md
// says what the figures mean.

#include "common/sample_bodies.h"
#include "core/character_cut.h"
#include "mcp/json_writer.h"
#include "mcp/mcp_database.h"
#include "storage/app_database.h"
#include "storage/database_migrator.h"
#include "storage/payload_list_queries.h"
#include "storage/queries.h"
#include "storage/record_mapping.h"
#include "storage/search_index.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace velquist;

namespace {

// Times the payload list's reads, the MCP server's reads and the per-app delete on a database
// seeded at the "v4" schema, against a migrated and search-indexed copy of the same rows. buildV4
// migrates a new file only as far as "v4" and seeds two apps through seedRows, keeping their ids
// and one replay-of-replay id in a Seed. scaleCase copies that file, opens the copy with
// AppDatabase so the later migrations run, fills the search index, then times hand-written old
// queries on the first file against the current queries on the copy through timeIt and printRow.
// clearCase builds its own smaller pair of files and times the delete on a fresh copy per run.
// main runs clearCase, unless --no-clear is given, and then scaleCase, all in one temporary folder
// that is removed when main returns.
struct Seed
{
    // Every timed list, search and error read filters on this app.
    qint64 shownApp = 0;
    // Seeded with a tenth as many rows and interleaved timestamps, so reads filtered on the shown
    // app must pass over its rows.
    qint64 otherApp = 0;
    // The last such row seedRows made; stays 0 when fewer than 1,000 rows are seeded, because one
    // is made only at each thousandth row.
    qint64 replayOfReplay = 0; // a member of a chain of three
};

// All apps get the same baseRelayId; the id comes back from queries::insertApp.
qint64 makeApp(Connection &db, const QString &slug)
{
    WebhookApp app;
    app.name = slug;
    app.slug = slug;
    app.baseRelayId = QStringLiteral("base");
    app.createdAt = QDateTime::currentDateTimeUtc();
    return queries::insertApp(db, app);
}

// Rows for `app`: ~1 KB bodies every 500 ms from `base`, each hundredth a
// replay of the row before it (each thousandth of that replay again).
qint64 seedRows(Connection &db, qint64 app, int rows, int large, const QDateTime &base)
{
    // One Payload is reused for every insert, so fields not set in the loop (headers, method,
    // appId) stay the same for all rows.
    Payload p;
    p.appId = app;
    p.method = QStringLiteral("POST");
    p.headers = QStringLiteral(R"({"Content-Type":"application\/json"})");
    qint64 previous = 0;
    qint64 replayOfReplay = 0;
    for (int i = 0; i < rows; ++i) {
        p.body = kilobyteBody(i);
        p.eventType = i % 3 == 0 ? QStringLiteral("invoice.paid") : QStringLiteral("charge.succeeded");
        p.receivedAt = base.addMSecs(qint64(i) * 500);
        // Row 99 replays row 98, row 199 replays row 198, and so on; `previous` still holds the id
        // of the row inserted just before.
        p.parentId = i % 100 == 99 ? std::optional(previous) : std::nullopt;
        // Every tenth row gets status 500; these are the forward errors the MCP error read finds.
        p.forwardStatus = i % 10 == 0 ? std::optional<qint64>(500) : std::optional<qint64>(200);
        p.forwardResponseBody = QStringLiteral("ok");
        const qint64 id = queries::insertPayload(db, p);
        // At row 999 the extra row's parent is row 999, which itself replays row 998: a chain of
        // three.
        if (i % 1000 == 999) {
            p.parentId = id;
            // One millisecond after its parent, well before the next row at +500 ms.
            p.receivedAt = p.receivedAt.addMSecs(1);
            replayOfReplay = queries::insertPayload(db, p);
        }
        // Only main rows become `previous`, so the next replay never points at a replay-of-replay.
        previous = id;
    }
    // Large rows have no parent and their own event type.
    p.parentId.reset();
    p.eventType = QStringLiteral("blob");
    p.body = QStringLiteral(R"({"blob":")") + QString(5 * 1024 * 1024, QLatin1Char('x')) + QStringLiteral("\"}");
    for (int i = 0; i < large; ++i) {
        // 1700·i + 3 always ends in 3 modulo 500, so no large row shares a timestamp with a small
        // row (multiples of 500), a replay-of-replay (+1) or the other app's rows (+250, +251).
        p.receivedAt = base.addMSecs(qint64(i) * 1700 + 3);
        queries::insertPayload(db, p);
    }
    return replayOfReplay;
}

// A file left by "v4", seeded.
Seed buildV4(const QString &path, int rows, int large)
{
    DatabasePool pool(path);
    // Stops at "v4" so the file has the older schema that the timed "before" queries expect.
    velquistMigrator().migrate(pool, QStringLiteral("v4"));
    Seed seed;
    // All seeding runs inside a single pool.write call.
    pool.write([&](Connection &db) {
        seed.shownApp = makeApp(db, QStringLiteral("shown"));
        seed.otherApp = makeApp(db, QStringLiteral("other"));
        const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-30);
        seed.replayOfReplay = seedRows(db, seed.shownApp, rows, large, base);
        // Offset by 250 ms so the second app's rows fall between the shown app's rows in
        // receivedAt order.
        seedRows(db, seed.otherApp, rows / 10, 0, base.addMSecs(250));
    });
    // Truncating checkpoint moves every WAL page into the main file, so the copy scaleCase makes
    // of the main file alone holds all seeded rows.
    pool.writeWithoutTransaction([](Connection &db) { db.execute("PRAGMA wal_checkpoint(TRUNCATE)"); });
    return seed;
}

// Nanoseconds to milliseconds: 2,500,000 ns gives 2.5.
double msSince(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// Milliseconds: the median and the lowest and highest of the timed runs.
struct Figure
{
    double median = 0;
    double low = 0;
    double high = 0;
};

// One warm-up, then five timed runs.
Figure timeIt(const std::function<void()> &run)
{
    // The warm-up run is not recorded.
    run();
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        times.push_back(msSince(timer));
    }
    std::sort(times.begin(), times.end());
    // With five sorted times, index 2 is the median, front the fastest, back the slowest.
    return {times[2], times.front(), times.back()};
}

void printRow(const char *what, const Figure &before, const Figure &after)
{
    // Label padded to 58 columns, then the before and after medians, each with its range in
    // parentheses.
    std::printf("  %-58s %9.1f ms (%.1f-%.1f)  %9.1f ms (%.1f-%.1f)\n", what, before.median, before.low, before.high,
                after.median, after.low, after.high);
}

// The list's read as it was on the "v4" schema: every row with the first
// 480 code points and the length of its body.
qsizetype oldListRead(Connection &db, qint64 app, qsizetype limit)
{
    // Headers are replaced by an empty string, body and forward response are cut in SQL, and
    // bodyIsLonger flags bodies longer than the 480-character cut.
    Statement statement =
        db.prepare("SELECT id, appId, method, '' AS headers, substr(body, 1, 480) AS body, eventType, receivedAt, "
                   "forwardStatus, substr(forwardResponseBody, 1, 256) AS forwardResponseBody, parentId, "
                   "length(body) > 480 AS bodyIsLonger FROM payload WHERE appId = ? ORDER BY receivedAt DESC");
    statement.bindAll(app);
    qsizetype rows = 0;
    // A negative limit reads every row; otherwise stepping stops after `limit` rows.
    while ((limit < 0 || rows < limit) && statement.step()) {
        // Each row is decoded and its preview cut, as the list did per row; only rows whose
        // preview is not null are counted.
        const Payload payload = decodePayload(statement);
        const QString preview = firstCharacters(payload.body, queries::kBodyPreviewCharacters);
        rows += preview.isNull() ? 0 : 1;
    }
    return rows;
}

// The search as the list ran it on "v4": the whole rows of every match.
qsizetype oldSearch(Connection &db, qint64 app, const QString &term, qsizetype limit)
{
    // SELECT * loads whole rows, including the 5 MiB bodies, for every match; rows are only
    // stepped, no column is decoded.
    Statement statement = db.prepare("SELECT * FROM payload WHERE appId = ? AND (body LIKE ? OR eventType LIKE ? "
                                     "OR method LIKE ?) ORDER BY receivedAt DESC");
    // %term% matches the term anywhere in body, event type or method.
    const QString pattern = u'%' + term + u'%';
    statement.bindAll(app, pattern, pattern, pattern);
    qsizetype rows = 0;
    // Negative limit steps through every match; otherwise stops after `limit`.
    while ((limit < 0 || rows < limit) && statement.step())
        ++rows;
    return rows;
}

qint64 fileBytes(const QString &path)
{
    // Main file plus WAL; a missing WAL counts as 0 bytes.
    return QFileInfo(path).size() + QFileInfo(path + QStringLiteral("-wal")).size();
}

// Sums page bytes from SQLite's dbstat table over every table or index whose name matches the LIKE
// pattern; -1 when the query yields no row.
qint64 pagesOf(DatabasePool &pool, const char *like)
{
    return pool.read([&](Connection &db) {
        Statement statement = db.prepare(QByteArray("SELECT sum(pgsize) FROM dbstat WHERE name LIKE '") + like + "'");
        return statement.step() ? statement.int64(0) : qint64(-1);
    });
}

void scaleCase(const QString &folder, int rows, int large)
{
    const QString before = folder + QStringLiteral("/v4.sqlite");
    const QString after = folder + QStringLiteral("/current.sqlite");
    QElapsedTimer timer;
    timer.start();
    const Seed seed = buildV4(before, rows, large);
    std::printf("\n%d rows of ~1 KB and %d of 5 MiB for one app, %d for another: seeded in %.1f s, %.0f MB\n", rows,
                large, rows / 10, msSince(timer) / 1000, double(fileBytes(before)) / 1e6);
    // QFile::copy does not overwrite an existing file, so a leftover copy from an earlier run is
    // removed first.
    QFile::remove(after);
    QFile::copy(before, after);

    timer.restart();
    // Opening with AppDatabase runs the pending migrations, so this timer measures them.
    AppDatabase current(after);
    std::printf("  migrations \"v5\" and \"v6\" on the copy: %.1f s, file %.0f MB\n", msSince(timer) / 1000,
                double(fileBytes(after)) / 1e6);
    timer.restart();
    // Fills the search index for all rows now in the copy; timed separately from the migrations.
    SearchIndexer::catchUp(current.writer());
    std::printf("  search index filled: %.1f s\n", msSince(timer) / 1000);
    // The pattern's trailing % takes every table whose name starts with payload_trigrams.
    const qint64 indexBytes = pagesOf(current.writer(), "payload_trigrams%");
    const qint64 bodyBytes = current.writer().read([](Connection &db) {
        // CAST to BLOB makes length() count bytes rather than characters, so the ratio compares
        // bytes to bytes.
        Statement statement = db.prepare("SELECT sum(length(CAST(body AS BLOB))) FROM payload");
        statement.step();
        return statement.int64(0);
    });
    std::printf("  index %.1f MB for %.1f MB of bodies (%.1f %%)\n", double(indexBytes) / 1e6, double(bodyBytes) / 1e6,
                100.0 * double(indexBytes) / double(bodyBytes));

    // The copy, the migrations and the index wrote gigabytes: let the disk
    // take them before timing reads, which would wait behind the write-back.
    current.writer().writeWithoutTransaction([](Connection &db) { db.execute("PRAGMA wal_checkpoint(TRUNCATE)"); });
    ::sync();

    // A plain DatabasePool, as buildV4 used, opens the existing "v4" file without creating one.
    DatabasePool old(before, DatabasePool::Options{.createFile = false});
    DatabasePool &now = current.writer();
    const qint64 app = seed.shownApp;
    std::printf("  %-58s %-27s  %s\n", "read (median of 5, range)", "before (\"v4\")", "after");

    // Each row pairs the old query on the "v4" file with its current counterpart on the migrated
    // copy.
    printRow("list: all rows' list columns",
             timeIt([&] { old.read([&](Connection &db) { oldListRead(db, app, -1); }); }),
             timeIt([&] { now.read([&](Connection &db) { queries::payloadSummaries(db, app, {}); }); }));
    // After: one page of 200 ids, then the list rows for just those ids.
    printRow("list: first 200 rows", timeIt([&] { old.read([&](Connection &db) { oldListRead(db, app, 200); }); }),
             timeIt([&] {
                 now.read([&](Connection &db) {
                     const PayloadIdPage page = queries::payloadListIdPage(db, app, {}, std::nullopt, 200);
                     queries::payloadListRows(db, page.ids);
                 });
             }));
    // Compares the current id-only read with the old full read, as the label says.
    printRow("list: all ids (after), all rows (before)",
             timeIt([&] { old.read([&](Connection &db) { oldListRead(db, app, -1); }); }),
             timeIt([&] { now.read([&](Connection &db) { queries::payloadListIds(db, app, {}); }); }));

    // Prints the match count from the current id read, then times all matches and the first 200 on
    // both files.
    const auto searchRows = [&](const QString &term) {
        std::printf("  search \"%s\": %lld rows\n", qPrintable(term),
                    qlonglong(now.read([&](Connection &db) {
                                     return queries::payloadListIds(db, app, {term, {}});
                                 })
                                  .size()));
        printRow("    all matches", timeIt([&] { old.read([&](Connection &db) { oldSearch(db, app, term, -1); }); }),
                 timeIt([&] { now.read([&](Connection &db) {
                                  queries::payloadListIds(db, app, {term, {}});
                              }); }));
        printRow("    first 200 matches (ids and rows after)",
                 timeIt([&] { old.read([&](Connection &db) { oldSearch(db, app, term, 200); }); }), timeIt([&] {
                     now.read([&](Connection &db) {
                         const PayloadIdPage page = queries::payloadListIdPage(db, app, {term, {}}, std::nullopt, 200);
                         queries::payloadListRows(db, page.ids);
                     });
                 }));
    };
    searchRows(QStringLiteral("evt_12345"));
    searchRows(QStringLiteral("lorem ip"));
    searchRows(QStringLiteral("zq"));

    // A replay-of-replay, so replayChain has a chain of three to return.
    const qint64 chainMember = seed.replayOfReplay;
    printRow("replay chain of a payload (detail pane)",
             timeIt([&] { old.read([&](Connection &db) { queries::replayChain(db, chainMember); }); }),
             timeIt([&] { now.read([&](Connection &db) { queries::replayChain(db, chainMember); }); }));

    // Each file gets its own MCPDatabase, used for both the warm-up and the timed runs.
    MCPDatabase mcpOld(before);
    MCPDatabase mcpNow(after);
    // Wraps a call into a no-argument closure for timeIt with a fresh JsonWriter per run, so
    // output does not grow across runs; db is captured by reference and both MCPDatabase objects
    // outlive the calls.
    auto mcp = [](MCPDatabase &db, auto call) {
        return [&db, call] {
            JsonWriter out;
            call(db, out);
        };
    };
    printRow("velquist-mcp get_replays",
             timeIt(mcp(mcpOld, [&](MCPDatabase &db, JsonWriter &out) { db.replayChain(out, chainMember); })),
             timeIt(mcp(mcpNow, [&](MCPDatabase &db, JsonWriter &out) { db.replayChain(out, chainMember); })));
    // The same three terms as the list search, here over all apps with at most 20 results.
    for (const QString &term : {QStringLiteral("evt_12345"), QStringLiteral("lorem ip"), QStringLiteral("zq")}) {
        const QByteArray what = "velquist-mcp search_payloads \"" + term.toUtf8() + "\", no app";
        printRow(what.constData(),
                 timeIt(mcp(mcpOld,
                            [&](MCPDatabase &db, JsonWriter &out) { db.searchPayloads(out, term, std::nullopt, 20); })),
                 timeIt(mcp(mcpNow, [&](MCPDatabase &db, JsonWriter &out) {
                     db.searchPayloads(out, term, std::nullopt, 20);
                 })));
    }
    // Error rows of every app, at most 50.
    printRow(
        "velquist-mcp get_errors, no app",
        timeIt(mcp(mcpOld,
                   [&](MCPDatabase &db, JsonWriter &out) { db.errorPayloads(out, std::nullopt, std::nullopt, 50); })),
        timeIt(mcp(mcpNow,
                   [&](MCPDatabase &db, JsonWriter &out) { db.errorPayloads(out, std::nullopt, std::nullopt, 50); })));
}

// "Clear Webhooks": DELETE FROM payload WHERE appId = ? for an app with 2,000
// of 20,000 rows, each run on a fresh copy.
void clearCase(const QString &folder)
{
    // Built in its own scope so the pool is closed before the file is copied.
    const QString seedPath = folder + QStringLiteral("/clear-v4.sqlite");
    qint64 app = 0;
    {
        DatabasePool pool(seedPath);
        velquistMigrator().migrate(pool, QStringLiteral("v4"));
        pool.write([&](Connection &db) {
            const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-1);
            // Ten apps so the target app holds a tenth of the rows.
            qint64 apps[10];
            for (int a = 0; a < 10; ++a)
                apps[a] = makeApp(db, QStringLiteral("app%1").arg(a));
            // With rows dealt round-robin, app index 3 gets rows where i % 10 == 3: 2,000 of
            // 20,000.
            app = apps[3];
            Payload p;
            p.method = QStringLiteral("POST");
            p.headers = QStringLiteral("{}");
            qint64 previous = 0;
            for (int i = 0; i < 20000; ++i) {
                p.appId = apps[i % 10];
                p.body = kilobyteBody(i);
                p.receivedAt = base.addMSecs(i);
                // The parent is the row just before, which belongs to the previous app, so replay
                // links here cross apps: row 99 (app 9) points at row 98 (app 8).
                p.parentId = i % 100 == 99 ? std::optional(previous) : std::nullopt;
                previous = queries::insertPayload(db, p);
            }
        });
        // Checkpointed so the copy of the main file holds every row.
        pool.writeWithoutTransaction([](Connection &db) { db.execute("PRAGMA wal_checkpoint(TRUNCATE)"); });
    }
    const QString migratedPath = folder + QStringLiteral("/clear-current.sqlite");
    QFile::remove(migratedPath);
    QFile::copy(seedPath, migratedPath);
    {
        // Scoped so the migrated database is closed and checkpointed before timeClear copies it.
        AppDatabase migrated(migratedPath);
        SearchIndexer::catchUp(migrated.writer());
        migrated.writer().writeWithoutTransaction(
            [](Connection &db) { db.execute("PRAGMA wal_checkpoint(TRUNCATE)"); });
    }
    // Each run starts from a fresh copy of `source`, so every delete removes the same 2,000 rows;
    // leftover -wal and -shm files of the previous run are removed so they do not pair with the
    // new copy.
    auto timeClear = [&](const QString &source, int runs) {
        std::vector<double> times;
        for (int run = 0; run < runs; ++run) {
            const QString path = folder + QStringLiteral("/clear-run.sqlite");
            QFile::remove(path);
            QFile::remove(path + QStringLiteral("-wal"));
            QFile::remove(path + QStringLiteral("-shm"));
            QFile::copy(source, path);
            DatabasePool pool(path, DatabasePool::Options{.createFile = false});
            // Warm the file's pages, as a running program has them.
            pool.read([](Connection &db) { db.execute("SELECT count(*), sum(length(body)) FROM payload"); });
            QElapsedTimer timer;
            timer.start();
            // Only the delete's write is timed, not the copy, the open or the warming read.
            pool.write(
                [&](Connection &db) { db.statement("DELETE FROM payload WHERE appId = ?").bindAll(app).execute(); });
            times.push_back(msSince(timer));
        }
        std::sort(times.begin(), times.end());
        // size / 2 picks index 1 of 2 runs (the slower) and index 2 of 5 (the median).
        return Figure{times[times.size() / 2], times.front(), times.back()};
    };
    std::printf("\n\"Clear Webhooks\", app with 2,000 of 20,000 rows (before: 2 runs, after: 5):\n");
    printRow("DELETE FROM payload WHERE appId = ?", timeClear(seedPath, 2), timeClear(migratedPath, 5));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QStringList arguments = application.arguments().mid(1);
    // removeAll returns how many it removed, so the flag works in any position and the clear case
    // runs only when it is absent.
    const bool clear = !arguments.removeAll(QStringLiteral("--no-clear"));
    // Positional arguments are read after the flag is removed; a non-number gives 0 through toInt.
    const int rows = arguments.size() > 0 ? arguments[0].toInt() : 100000;
    const int large = arguments.size() > 1 ? arguments[1].toInt() : 50;
    // The XXXXXX suffix makes a new unique directory inside the chosen folder.
    QTemporaryDir temporary((arguments.size() > 2 ? arguments[2] : QDir::tempPath())
                            + QStringLiteral("/bench-payload-queries-XXXXXX"));
    const QString folder = temporary.path();
    if (clear)
        clearCase(folder);
    scaleCase(folder, rows, large);
    return 0;
}
