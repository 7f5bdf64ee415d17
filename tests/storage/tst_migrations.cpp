// SPDX-License-Identifier: MIT
// Opening AppDatabase: data folder and file, migrations "v1" to "v6", old
// files, failing migrations and files that are not databases.

#include "storage/app_database.h"
#include "storage/database_migrator.h"
#include "storage/payload_list_queries.h"
#include "storage/queries.h"
#include "storage/record_mapping.h"
#include "storage/search_index.h"
#include "support/isolated_home.h"
#include "support/storage_helpers.h"
#include "velquist/build_config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

using namespace velquist;
using namespace velquist::testing;

namespace {

// Checks that opening AppDatabase creates the data folder, the file and the full schema, and that
// it brings files left by earlier migrations up to date without losing rows, ids or links. Each
// test points XDG_DATA_HOME into the isolated home or uses its own temporary folder. Old files are
// built with a bare DatabasePool and velquistMigrator().migrate up to a named identifier, then
// AppDatabase opens them and the schema, rows and later writes are checked. Failure cases expect a
// DatabaseError with SQLite's message and extended code, and a file left as it was. The migration
// list is compared as a list, so its order counts too.
const QStringList kAllMigrations{QStringLiteral("v1"), QStringLiteral("v2"), QStringLiteral("v3"),
                                 QStringLiteral("v4"), QStringLiteral("v5"), QStringLiteral("v6")};
// Sorted by name because indexesOfPayload orders by name and QCOMPARE needs the lists to match
// exactly.
const QStringList kPayloadIndexes{"idx_payload_appId_receivedAt", "idx_payload_eventType", "idx_payload_parentId",
                                  "idx_payload_receivedAt"};

// The columns writers give values, or with `generated` all columns, in the
// order of the table.
QStringList columnsOf(DatabasePool &pool, const char *table, bool generated = false)
{
    return pool.read([&](Connection &db) {
        QStringList columns;
        Statement info =
            db.prepare(QByteArray("SELECT name FROM ") + (generated ? "pragma_table_xinfo('" : "pragma_table_info('")
                       + table + "') ORDER BY cid");
        while (info.step())
            columns.append(info.text(0));
        return columns;
    });
}

QStringList indexesOfPayload(DatabasePool &pool)
{
    return pool.read([](Connection &db) {
        QStringList names;
        // Automatic indexes that SQLite makes for PRIMARY KEY and UNIQUE constraints have a NULL
        // sql, so only indexes created by a migration are listed.
        Statement statement = db.prepare("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = "
                                         "'payload' AND sql IS NOT NULL ORDER BY name");
        while (statement.step())
            names.append(statement.text(0));
        return names;
    });
}

// Everything that a migration or a lost row would change.
struct Snapshot
{
    // SQLite raises schema_version on every schema change, so any DDL shows up here even if the
    // resulting SQL text were the same.
    qint64 schemaVersion;
    // The SQL of every schema object, joined in name order so that two snapshots of the same
    // schema give the same text.
    QString schema;
    QStringList migrations;
    QList<WebhookApp> apps;
    // Row count only; lost payload rows show up here, changed payload values do not.
    qint64 payloads;

    static Snapshot of(DatabasePool &pool)
    {
        return {count(pool, "PRAGMA schema_version"),
                queryValue(pool, "SELECT group_concat(sql, ';') FROM (SELECT sql FROM sqlite_master ORDER BY name)")
                    .toString(),
                DatabaseMigrator::appliedIdentifiers(pool), pool.read(&queries::allApps),
                count(pool, "SELECT count(*) FROM payload")};
    }
    // Defaulted memberwise comparison, so QCOMPARE fails if any field differs.
    friend bool operator==(const Snapshot &, const Snapshot &) = default;
};

} // namespace

class TestMigrations : public QObject
{
    Q_OBJECT

private:
    // Tests below put their data homes in separate subfolders of this root, so one test's files
    // never meet another's.
    IsolatedHome m_root{IsolatedHome::RuntimeDir::isolated};

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_root.isValid()); }

    void firstOpenCreatesFolderFileAndSchema()
    {
        // The data folder itself does not exist yet either.
        const QString dataHome = m_root.filePath(QStringLiteral("fresh/share"));
        // Must be set before defaultFilePath and AppDatabase read the data location through
        // QStandardPaths.
        qputenv("XDG_DATA_HOME", dataHome.toUtf8());
        const QString expected = dataHome + u'/' + QLatin1String(kBuiltInBundleId) + QStringLiteral("/velquist.sqlite");
        QCOMPARE(AppDatabase::defaultFilePath(), expected);
        // Proves that opening creates every missing folder on the path, not just the last one.
        QVERIFY(!QFileInfo::exists(dataHome));

        {
            AppDatabase database;
            QCOMPARE(database.writer().path(), expected);
            QVERIFY(QFileInfo(expected).isFile());
            DatabasePool &pool = database.writer();
            QCOMPARE(DatabaseMigrator::appliedIdentifiers(pool), kAllMigrations);
            QCOMPARE(columnsOf(pool, "app"),
                     QStringList({"id", "name", "slug", "appType", "relayId", "relayUrl", "baseRelayId", "localUrl",
                                  "isListening", "isForwardingEnabled", "cloudStatus", "createdAt"}));
            // What the list reads comes before headers and body.
            QCOMPARE(columnsOf(pool, "payload", true),
                     QStringList({"id", "appId", "method", "eventType", "receivedAt", "forwardStatus", "parentId",
                                  "bodyLength", "bodyPreview", "forwardResponseBody", "forwardResponseHeaders",
                                  "headers", "body"}));
            // bodyLength and bodyPreview are missing here because they are generated columns:
            // SQLite computes them from body, and writers never give them values.
            QCOMPARE(columnsOf(pool, "payload"),
                     QStringList({"id", "appId", "method", "eventType", "receivedAt", "forwardStatus", "parentId",
                                  "forwardResponseBody", "forwardResponseHeaders", "headers", "body"}));
            QCOMPARE(indexesOfPayload(pool), kPayloadIndexes);
            // WAL mode is stored in the file, so it also holds for later connections.
            QCOMPARE(queryValue(pool, "PRAGMA journal_mode").toString(), QStringLiteral("wal"));
            // The relay columns are optional after "v3".
            QCOMPARE(count(pool, "SELECT \"notnull\" FROM pragma_table_info('app') WHERE name = 'relayId'"), 0);
            // Gives the second open a row that it could lose; the size check below confirms it
            // survived.
            database.insertApp(AppBuilder(QStringLiteral("kept")));
        }

        // Second start: nothing runs, nothing changes.
        Snapshot before = [&] {
            // A bare DatabasePool runs no migrations, and it closes at the end of the lambda,
            // before the second AppDatabase opens the file.
            DatabasePool pool(expected);
            return Snapshot::of(pool);
        }();
        AppDatabase again;
        // Any migration run or DDL on the second open would change schemaVersion or the schema
        // text and break equality.
        QCOMPARE(Snapshot::of(again.writer()), before);
        QCOMPARE(before.apps.size(), 1);
    }

    void folderThatCannotBeCreatedFailsTheOpening()
    {
        // A plain file where the bundle folder should be.
        const QString dataHome = m_root.filePath(QStringLiteral("blocked"));
        QVERIFY(QDir().mkpath(dataHome));
        // Writing the file where the bundle folder belongs makes creating that folder fail.
        QFile blocker(dataHome + u'/' + QLatin1String(kBuiltInBundleId));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.write("not a folder");
        blocker.close();
        qputenv("XDG_DATA_HOME", dataHome.toUtf8());

        // The constructor has to throw; QFAIL is reached only if it returns normally.
        try {
            AppDatabase database;
            QFAIL("opened a database below a file");
        } catch (const DatabaseError &error) {
            QVERIFY2(error.message().contains(QLatin1String("could not create the folder")),
                     qPrintable(error.message()));
        }
        // "not a folder" is 12 bytes, so the failed open neither removed nor rewrote the blocking
        // file.
        QCOMPARE(QFileInfo(blocker.fileName()).size(), qint64(12));
    }

    void fileThatIsNotADatabaseFailsWithSQLitesMessage()
    {
        const QString path = m_root.filePath(QStringLiteral("garbage/velquist.sqlite"));
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        // SQLite opens an empty file as a new database, so the file needs content without a SQLite
        // header. 33-byte sentences are appended until the size reaches 8192, which gives 249
        // copies and 8217 bytes.
        QByteArray garbage;
        while (garbage.size() < 8192)
            garbage += "These are notes, not a database. ";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(garbage);
        file.close();

        try {
            AppDatabase database(path);
            QFAIL("opened a file that is not a database");
        } catch (const DatabaseError &error) {
            // The message is SQLite's own text, and description() has to include it.
            QCOMPARE(error.message(), QStringLiteral("file is not a database"));
            QCOMPARE(error.extendedCode(), DatabaseError::notADatabase);
            QVERIFY(error.description().contains(error.message()));
        }
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Opening did not truncate or overwrite a file that is not a database.
        QCOMPARE(file.readAll(), garbage); // nothing lost
    }

    // A file that "v1" and "v2" left, before relay columns became optional.
    void fileLeftAfterV2IsMigrated()
    {
        const QString path = m_root.filePath(QStringLiteral("v2/velquist.sqlite"));
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        {
            DatabasePool pool(path);
            // migrate with a target stops after that identifier, as the check on the next line
            // shows.
            velquistMigrator().migrate(pool, QStringLiteral("v2"));
            QCOMPARE(DatabaseMigrator::appliedIdentifiers(pool), QStringList({"v1", "v2"}));
            // Four relay variants: empty texts, a real relay id and URL, a lowercase "demo-" id
            // with a URL, and an uppercase "DEMO-" id with an empty URL. Payload 12 is a replay of
            // 11, so the parent link has to survive the table copy.
            execute(pool,
                    "INSERT INTO app (id, name, slug, appType, relayId, relayUrl, baseRelayId, localUrl, isListening, "
                    "isForwardingEnabled, createdAt) VALUES "
                    "(1, 'Empty', 'empty', 'incoming', '', '', '', NULL, 1, 0, '2024-05-06 07:08:09.010'),"
                    "(2, 'Real', 'real', 'outgoing', 'relay-7f3a', 'https://relay.example/r/7f3a', 'base', "
                    "'http://localhost:3000/in', 0, 1, '2024-05-06 07:08:10.000'),"
                    "(3, 'Demo', 'demo', 'incoming', 'demo-x', 'https://relay.example/demo', 'base', NULL, 1, 0, "
                    "'2024-05-06 07:08:11.000'),"
                    "(4, 'Upper demo', 'upper-demo', 'incoming', 'DEMO-y', '', 'base', NULL, 1, 0, "
                    "'2024-05-06 07:08:12.000');"
                    "INSERT INTO payload (id, appId, method, headers, body, receivedAt, parentId) VALUES "
                    "(10, 1, 'POST', '{}', 'a', '2024-05-07 00:00:00.000', NULL),"
                    "(11, 2, 'POST', '{}', 'b', '2024-05-07 00:00:01.000', NULL),"
                    "(12, 2, 'POST', '{}', 'b again', '2024-05-07 00:00:02.000', 11),"
                    "(13, 3, 'GET', '{}', '', '2024-05-07 00:00:03.000', NULL),"
                    "(14, 4, 'PUT', '{}', 'd', '2024-05-07 00:00:04.000', NULL)");
        }

        // Opening runs "v3" to "v6" on the old file.
        AppDatabase database(path);
        DatabasePool &pool = database.writer();
        QCOMPARE(DatabaseMigrator::appliedIdentifiers(pool), kAllMigrations);

        // One entry per app in id order; the loop assumes allApps returns apps in that order, and
        // the id check catches a different order.
        struct Expected
        {
            qint64 id;
            WebhookApp::CloudStatus status;
            QString relayId;
            QString relayUrl;
            QList<qint64> payloads;
        };
        // Only app 2, with a real relay id and URL, comes out registered; the other three stay
        // pending.
        const QList<Expected> expected{
            {1, WebhookApp::CloudStatus::pending, "", "", {10}},
            {2, WebhookApp::CloudStatus::registered, "relay-7f3a", "https://relay.example/r/7f3a", {11, 12}},
            {3, WebhookApp::CloudStatus::pending, "demo-x", "https://relay.example/demo", {13}},
            {4, WebhookApp::CloudStatus::pending, "DEMO-y", "", {14}},
        };
        const QList<WebhookApp> apps = pool.read(&queries::allApps);
        QCOMPARE(apps.size(), expected.size());
        for (qsizetype i = 0; i < apps.size(); ++i) {
            const WebhookApp &app = apps[i];
            QCOMPARE(app.id, expected[i].id);
            QCOMPARE(app.cloudStatus, expected[i].status);
            // Empty texts stay empty texts, not NULL.
            QCOMPARE(app.relayId, std::optional(expected[i].relayId));
            QCOMPARE(app.relayUrl, std::optional(expected[i].relayUrl));
            const QList<qint64> payloads = pool.read([&](Connection &db) {
                QList<qint64> ids;
                Statement statement = db.prepare("SELECT id FROM payload WHERE appId = ? ORDER BY id");
                // Ids read back from the table are always set, so dereferencing the optional is
                // valid here.
                statement.bindAll(*app.id);
                while (statement.step())
                    ids.append(statement.int64(0));
                return ids;
            });
            QCOMPARE(payloads, expected[i].payloads);
        }
        // Every other value came through the copy too.
        QCOMPARE(apps[0].createdAt, utc(2024, 5, 6, 7, 8, 9, 10));
        QCOMPARE(apps[1].appType, WebhookApp::AppType::outgoing);
        QCOMPARE(apps[1].isListening, false);
        QCOMPARE(apps[1].isForwardingEnabled, true);
        QCOMPARE(apps[1].localUrl, std::optional<QString>("http://localhost:3000/in"));
        QCOMPARE(database.payload(12)->parentId, std::optional<qint64>(11));
        // The old file gave payload 12 no forwardResponseHeaders value, and it reads back as
        // nullopt.
        QCOMPARE(database.payload(12)->forwardResponseHeaders, std::nullopt);
        QCOMPARE(indexesOfPayload(pool), kPayloadIndexes);
        // The payloads' foreign key now points at the new table.
        QVERIFY(database.deleteApp(apps[1]));
        QCOMPARE(count(pool, "SELECT count(*) FROM payload"), 3);
    }

    // "v3" copies table app; ids of apps deleted before it stay used.
    void idsOfDeletedAppsAreNotReusedAfterV3_data()
    {
        // The SQL that deletes apps in the "v2" file before migrating; empty means delete nothing.
        QTest::addColumn<QByteArray>("deleteSql");
        QTest::addColumn<qint64>("nextId");
        // With plain rowid reuse, SQLite would hand out max(id)+1 = 3 after deleting id 3, and 1
        // after deleting every app. AUTOINCREMENT's sqlite_sequence keeps 3, so the expected next
        // id is 4 in every row.
        QTest::newRow("newest app deleted") << QByteArray("DELETE FROM app WHERE id = 3") << qint64(4);
        QTest::newRow("every app deleted") << QByteArray("DELETE FROM app") << qint64(4);
        QTest::newRow("nothing deleted") << QByteArray() << qint64(4);
    }

    void idsOfDeletedAppsAreNotReusedAfterV3()
    {
        QFETCH(QByteArray, deleteSql);
        QFETCH(qint64, nextId);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("velquist.sqlite"));
        {
            DatabasePool pool(path);
            velquistMigrator().migrate(pool, QStringLiteral("v2"));
            execute(pool,
                    "INSERT INTO app (name, slug, appType, relayId, relayUrl, baseRelayId) VALUES "
                    "('A', 'a', 'incoming', '', '', ''), ('B', 'b', 'incoming', '', '', ''), "
                    "('C', 'c', 'incoming', '', '', '')");
            // The "nothing deleted" row has an empty deleteSql, so it skips this step.
            if (!deleteSql.isEmpty())
                execute(pool, deleteSql);
        }

        AppDatabase database(path);
        QCOMPARE(DatabaseMigrator::appliedIdentifiers(database.writer()), kAllMigrations);
        QCOMPARE(database.insertApp(AppBuilder(QStringLiteral("after"))), nextId);
        // The copy leaves exactly one sqlite_sequence entry for app, not a stale or duplicate one.
        QCOMPARE(count(database.writer(), "SELECT count(*) FROM sqlite_sequence WHERE name = 'app'"), 1);
    }

    // A file that "v4" left, with rows: "v5" copies table payload into the
    // layout the list reads, "v6" adds the search index.
    void fileLeftAfterV4IsMigrated()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("velquist.sqlite"));
        // SELECT * decodes every column, so the comparison below covers all stored values.
        auto allPayloads = [](DatabasePool &pool) {
            return pool.read([](Connection &db) {
                Statement statement = db.prepare("SELECT * FROM payload ORDER BY id");
                return fetchAll(statement, decodePayload);
            });
        };
        QList<Payload> before;
        {
            DatabasePool pool(path);
            velquistMigrator().migrate(pool, QStringLiteral("v4"));
            // Payload 3 replays 2, which replays 1. Payload 4 stores receivedAt as integer
            // seconds. Payload 5 is 300 "é" plus "tail". Payload 6 is inserted and then deleted,
            // so the highest id ever used is 6 while the highest id present is 5.
            execute(pool,
                    "INSERT INTO app (id, name, slug, appType, baseRelayId) VALUES "
                    "(1, 'A', 'a', 'incoming', ''), (2, 'B', 'b', 'outgoing', '');"
                    "INSERT INTO payload (id, appId, method, headers, body, eventType, receivedAt, forwardStatus, "
                    "forwardResponseBody, parentId, forwardResponseHeaders) VALUES "
                    "(1, 1, 'POST', '{\"a\":\"b\"}', 'first body', 'push', '2024-05-07 00:00:00.000', 200, 'ok', "
                    "NULL, '{}'),"
                    "(2, 1, 'POST', '{}', 'replay', 'push', '2024-05-07 00:00:01.000', NULL, NULL, 1, NULL),"
                    "(3, 1, 'POST', '{}', 'replay of a replay', NULL, '2024-05-07 00:00:02.000', -1, 'refused', 2, "
                    "NULL),"
                    "(4, 2, 'GET', '{}', '', NULL, 1715040003, NULL, NULL, NULL, NULL),"
                    "(5, 2, 'PUT', '{}', replace(printf('%.300c', 'x'), 'x', '\u00e9') || 'tail', 'put', "
                    "'2024-05-07 00:00:04.000', NULL, NULL, NULL, NULL),"
                    "(6, 1, 'POST', '{}', 'gone', NULL, '2024-05-07 00:00:05.000', NULL, NULL, NULL, NULL);"
                    "DELETE FROM payload WHERE id = 6");
            // Read through the "v4" layout, before "v5" copies the table.
            before = allPayloads(pool);
        }

        AppDatabase database(path);
        DatabasePool &pool = database.writer();
        QCOMPARE(DatabaseMigrator::appliedIdentifiers(pool), kAllMigrations);
        QCOMPARE(queryValue(pool, "PRAGMA integrity_check").toString(), QStringLiteral("ok"));
        // Every row kept its id and values, and has its preview and length.
        QCOMPARE(allPayloads(pool), before);
        // IS NOT also catches NULL on either side, which != would let through.
        QCOMPARE(count(pool,
                       "SELECT count(*) FROM payload WHERE bodyPreview IS NOT substr(body, 1, 240) "
                       "OR bodyLength IS NOT length(body)"),
                 0);
        // length counts characters, not bytes: 300 "é" plus 4 for "tail" gives 304.
        QCOMPARE(count(pool, "SELECT bodyLength FROM payload WHERE id = 5"), 304);
        const QList<PayloadSummary> listed = pool.read([](Connection &db) {
            return queries::payloadListRows(db, {5, 1});
        });
        QCOMPARE(listed.size(), 2);
        // Rows come back in the requested order {5, 1}. Payload 5 lists 120 "é", fewer than the
        // 240 characters stored in bodyPreview.
        QCOMPARE(listed[0].bodyPreview, QStringLiteral("\u00e9").repeated(120));
        QCOMPARE(listed[1].bodyPreview, QStringLiteral("first body"));

        // Ids go on from the highest ever used; links and cascades hold.
        QCOMPARE(database.insertPayload(PayloadBuilder(1, utc(2025, 1, 1)).body(QStringLiteral("after"))), 7);
        QVERIFY(database.deletePayload(before[1]));
        // Deleting payload 2 leaves its replay, payload 3, with no parent instead of removing it.
        QCOMPARE(database.payload(3)->parentId, std::nullopt);
        // App 2's payloads 4 and 5 go with it by cascade.
        QVERIFY(database.deleteApp(pool.read([](Connection &db) { return *queries::appById(db, 2); })));
        QCOMPARE(count(pool, "SELECT count(*) FROM payload WHERE appId = 2"), 0);
        try {
            // No app has id 99, so the foreign key, enforced again after migrating, rejects the
            // row.
            database.insertPayload(PayloadBuilder(99, utc(2025, 1, 1)));
            QFAIL("a payload of no app was stored");
        } catch (const DatabaseError &error) {
            QCOMPARE(error.extendedCode(), DatabaseError::constraintForeignKey);
        }

        // The search index starts empty: searches read the rows themselves
        // until the index has caught up, with the same results.
        auto search = [&](const QString &term) {
            // Lists the ids of app 1's payloads that match the term.
            return pool.read([&](Connection &db) { return queries::payloadListIds(db, 1, {term, {}}); });
        };
        // indexedThrough 0 means "v6" created the index but indexed no rows yet.
        QCOMPARE(count(pool, "SELECT indexedThrough FROM trigram_progress"), 0);
        QCOMPARE(search(QStringLiteral("BODY")), QList<qint64>({1}));
        SearchIndexer::catchUp(pool);
        // catchUp indexes up to the highest payload id, 7.
        QCOMPARE(count(pool, "SELECT indexedThrough FROM trigram_progress"), 7);
        QCOMPARE(search(QStringLiteral("BODY")), QList<qint64>({1}));
        // "aft" matches only payload 7, whose body is "after".
        QCOMPARE(search(QStringLiteral("aft")), QList<qint64>({7}));
        QCOMPARE(count(pool, "SELECT count(*) FROM pragma_foreign_key_check"), 0);
    }

    void failingMigrationKeepsEarlierOnesAndIsRetried_data()
    {
        QTest::addColumn<QByteArray>("failingSql");
        QTest::addColumn<int>("expectedCode");

        // CREATE TABLE runs before the failing INSERT, so the test proves that the migration's
        // partial work is rolled back.
        QTest::newRow("statement error") << QByteArray("CREATE TABLE extra (x); INSERT INTO nowhere VALUES (1)")
                                         << DatabaseError::generic;
        // Foreign keys are off inside a migration; the check before commit catches it.
        QTest::newRow("foreign-key check")
            << QByteArray("CREATE TABLE extra (x); INSERT INTO payload (appId, method, headers, body, receivedAt) "
                          "VALUES (999, 'GET', '{}', '', '2025-01-01 00:00:00.000')")
            << DatabaseError::constraintForeignKey;
    }

    void failingMigrationKeepsEarlierOnesAndIsRetried()
    {
        QFETCH(QByteArray, failingSql);
        QFETCH(int, expectedCode);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("velquist.sqlite"));

        bool laterRan = false;
        // The two extra migrations are registered after "v6", so they run last: "failing" and then
        // "later". sql is captured by value because the migrator outlives this call; laterRan is
        // captured by reference so the test can see it.
        auto migratorWith = [&](QByteArray sql) {
            DatabaseMigrator migrator = velquistMigrator();
            migrator.registerMigration(QStringLiteral("failing"),
                                       [sql](Connection &db) { db.execute(sql.constData()); });
            // Records whether a migration after the failing one ran at all.
            migrator.registerMigration(QStringLiteral("later"), [&](Connection &) { laterRan = true; });
            return migrator;
        };

        {
            DatabasePool pool(path);
            try {
                // migrate without a target runs every registered migration.
                migratorWith(failingSql).migrate(pool);
                QFAIL("the failing migration succeeded");
            } catch (const DatabaseError &error) {
                QCOMPARE(error.extendedCode(), expectedCode);
            }
            QVERIFY(!laterRan);
            // "v1" to "v6" were committed before "failing" started, so its failure leaves them
            // applied.
            QCOMPARE(DatabaseMigrator::appliedIdentifiers(pool), kAllMigrations);
            // Rolled back alone: nothing of it is left.
            QCOMPARE(count(pool, "SELECT count(*) FROM sqlite_master WHERE name = 'extra'"), 0);
            // The foreign-key case's payload row went with the rollback.
            QCOMPARE(count(pool, "SELECT count(*) FROM payload"), 0);
            // Foreign keys are on again on the writer.
            QCOMPARE(pool.writeWithoutTransaction([](Connection &db) {
                Statement statement = db.prepare("PRAGMA foreign_keys");
                statement.step();
                return statement.int64(0);
            }),
                     1);
        }

        // The next start runs it again; this time it works.
        DatabasePool pool(path);
        // "failing" was never recorded as applied, so it runs again, now with SQL that works, and
        // "later" runs after it.
        migratorWith("CREATE TABLE extra (x)").migrate(pool);
        QVERIFY(laterRan);
        // Identifiers are recorded in the order they ran.
        QCOMPARE(DatabaseMigrator::appliedIdentifiers(pool), kAllMigrations + QStringList({"failing", "later"}));
        QCOMPARE(count(pool, "SELECT count(*) FROM sqlite_master WHERE name = 'extra'"), 1);
    }
};

// Runs the tests under QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestMigrations)
#include "tst_migrations.moc"
