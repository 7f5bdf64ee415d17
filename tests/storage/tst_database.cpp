// SPDX-License-Identifier: MIT
// AppDatabase's operations, the record mapping of rows, constraints, and the
// pool's writer, readers and locking against other connections.

#include "storage/app_database.h"
#include "storage/queries.h"
#include "storage/record_mapping.h"
#include "support/isolated_home.h"
#include "support/storage_helpers.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using namespace velquist;
using namespace std::chrono_literals;
using namespace velquist::testing;

namespace {

// The six app changes that `updatesApps` applies, one per data row. Each maps to one AppDatabase
// setter in its `apply` switch.
enum class AppUpdate { listeningOff, listeningOn, forwardingOn, forwardingOff, registered, failed };

// The raw stored values of one row, by column.
QVariantMap storedRow(DatabasePool &pool, const char *table, qint64 id)
{
    // Reads on a reader connection. Integer columns map to qint64 and NULL to an invalid QVariant;
    // every other type (real, text or blob) maps to its text. A missing id gives an empty map.
    return pool.read([&](Connection &db) {
        QVariantMap row;
        // The table name is spliced into the SQL text, while the id is bound as a parameter.
        Statement statement = db.prepare(QByteArray("SELECT * FROM ") + table + " WHERE id = ?");
        statement.bindAll(id);
        if (!statement.step())
            return row;
        for (int i = 0; i < statement.columnCount(); ++i) {
            const QString name = QString::fromUtf8(statement.columnName(i));
            switch (statement.columnType(i)) {
            case Statement::ColumnType::integer:
                row[name] = statement.int64(i);
                break;
            case Statement::ColumnType::null:
                row[name] = QVariant();
                break;
            default:
                row[name] = statement.text(i);
            }
        }
        return row;
    });
}

// Ids in list order, with -1 for a payload that has none, so list comparisons show the order
// `replayChain` returned.
QList<qint64> idsOf(const QList<Payload> &payloads)
{
    QList<qint64> ids;
    for (const Payload &payload : payloads)
        ids.append(payload.id.value_or(-1));
    return ids;
}

// Returns the DatabaseError the call threw. If nothing was thrown, it returns one with code `ok`,
// so callers can compare codes without a try block. Exceptions of other types pass through.
template<typename F>
DatabaseError errorOf(F &&call)
{
    try {
        call();
    } catch (const DatabaseError &error) {
        return error;
    }
    return DatabaseError(DatabaseError::ok, QStringLiteral("no error"));
}

} // namespace

class TestDatabase : public QObject
{
    Q_OBJECT

private:
    // Lives for the whole test object. `initTestCase` checks that it was set up before any test
    // runs.
    IsolatedHome m_home{IsolatedHome::RuntimeDir::isolated};
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<AppDatabase> m_db;
    QString m_path;

    // The writer pool, used for both reads and writes in these tests; `read` on it runs on its
    // reader connections.
    DatabasePool &pool() { return m_db->writer(); }

    qint64 addApp(const QString &slug)
    {
        // The builder converts to the record that `insertApp` takes, and the call returns the new
        // row's id.
        return m_db->insertApp(AppBuilder(slug).localUrl(QStringLiteral("http://127.0.0.1:3000/hooks")));
    }

    qint64 addPayload(qint64 appId, const QDateTime &at, std::optional<qint64> parent = {})
    {
        return m_db->insertPayload(PayloadBuilder(appId, at).eventType(QStringLiteral("push")).parentId(parent));
    }

    // The lock wait given to AppDatabase in the lock tests. It is short so that a blocked write
    // gives up within the test's time.
    static constexpr std::chrono::milliseconds kShortLockWait{300};

    // The checks shared by the in-process and the other-process lock holders,
    // on a database whose writes wait kShortLockWait for the lock.
    void verifyLockedOut(qint64 appId, qint64 payloadId)
    {
        // The timer brackets the failing write. With 300 ms, it must have taken at least 300 ms
        // and less than 1500 ms.
        QElapsedTimer timer;
        timer.start();
        const DatabaseError error = errorOf([&] { m_db->setListening(false, appId); });
        QCOMPARE(error.primaryCode(), DatabaseError::busy);
        QCOMPARE(error.message(), QStringLiteral("database is locked"));
        // The write waited its bound for the lock, not longer.
        QVERIFY2(timer.elapsed() >= kShortLockWait.count() && timer.elapsed() < 5 * kShortLockWait.count(),
                 qPrintable(QString::number(timer.elapsed())));

        // The awaited write path reports the same busy error. `waitForTask` rethrows it, where
        // waiting alone would not end.
        const DatabaseError asyncError = errorOf([&] {
            waitForTask(pool().asyncWrite([&](Connection &db) {
                db.statement("UPDATE app SET name = 'x' WHERE id = ?").bindAll(appId).execute();
            }));
        });
        QCOMPARE(asyncError.primaryCode(), DatabaseError::busy);

        // Reads go on, and see the last committed state.
        const std::optional<Payload> payload = m_db->payload(payloadId);
        QVERIFY(payload);
        QCOMPARE(storedRow(pool(), "app", appId).value("isListening"), QVariant(qint64(1)));
        QCOMPARE(storedRow(pool(), "app", appId).value("name"), QVariant(QStringLiteral("App shop")));
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_home.isValid()); }

    void init()
    {
        // A fresh temporary directory per test. The database path sits in a `data` subdirectory
        // inside it.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_path = m_dir->filePath(QStringLiteral("data/velquist.sqlite"));
        m_db = std::make_unique<AppDatabase>(m_path);
    }

    // The database is destroyed before its directory, so its connections are closed before the
    // files are removed.
    void cleanup()
    {
        m_db.reset();
        m_dir.reset();
    }

    // --- records in and out -------------------------------------------------

    void insertedRecordsReadBackWithTheirIds()
    {
        // `createdAt` carries 678 ms so the read-back comparison also covers milliseconds.
        // `relayId`, `cloudStatus` and `appType` are set away from the builder's values.
        WebhookApp app = AppBuilder(QStringLiteral("shop"))
                             .localUrl(QStringLiteral("http://127.0.0.1:3000/hooks"))
                             .createdAt(utc(2025, 1, 2, 3, 4, 5, 678))
                             .build();
        app.relayId = QStringLiteral("relay-1");
        app.cloudStatus = WebhookApp::CloudStatus::failed;
        app.appType = WebhookApp::AppType::outgoing;
        const qint64 appId = m_db->insertApp(app);
        app.id = appId;
        // The record read back equals the inserted one once its id is filled in. Slug lookup
        // matches case exactly, so "SHOP" finds nothing.
        QCOMPARE(pool().read([&](Connection &db) { return queries::appById(db, appId); }), std::optional(app));
        QCOMPARE(pool().read([](Connection &db) { return queries::appBySlug(db, QStringLiteral("shop")); }),
                 std::optional(app));
        QCOMPARE(pool().read([](Connection &db) { return queries::appBySlug(db, QStringLiteral("SHOP")); }),
                 std::nullopt);

        Payload payload = PayloadBuilder(appId, utc(2025, 3, 1, 10, 20, 30, 123)).eventType(QStringLiteral("push"));
        payload.forwardStatus = 201;
        // Non-ASCII text must round-trip unchanged through the forward response body.
        payload.forwardResponseBody = QStringLiteral("créé ✓");
        payload.forwardResponseHeaders = QStringLiteral("{}");
        const qint64 first = m_db->insertPayload(payload);
        const qint64 second = m_db->insertPayload(PayloadBuilder(appId, utc(2025, 3, 1)).parentId(first));
        // Ids grow with each insert, and the second row links to the first as its parent.
        QVERIFY(second > first);
        payload.id = first;
        QCOMPARE(m_db->payload(first), std::optional(payload));
        QCOMPARE(m_db->payload(second)->parentId, std::optional(first));
        // Dates are stored in the fixed-width text form.
        QCOMPARE(storedRow(pool(), "payload", first).value("receivedAt"), QVariant("2025-03-01 10:20:30.123"));
    }

    // Three failing inserts each throw a DatabaseError with a specific extended code. The final
    // counts show that each failure left exactly the one app and one payload in place.
    void constraintErrorsKeepTheTables()
    {
        const qint64 appId = addApp(QStringLiteral("shop"));
        addPayload(appId, utc(2025, 1, 1));

        const DatabaseError duplicate = errorOf([&] { addApp(QStringLiteral("shop")); });
        QCOMPARE(duplicate.extendedCode(), DatabaseError::constraintUnique);
        QCOMPARE(duplicate.message(), QStringLiteral("UNIQUE constraint failed: app.slug"));

        // `appId + 100` names no app, so the payload's foreign key fails.
        const DatabaseError unknownApp = errorOf([&] { addPayload(appId + 100, utc(2025, 1, 1)); });
        QCOMPARE(unknownApp.extendedCode(), DatabaseError::constraintForeignKey);
        QCOMPARE(unknownApp.message(), QStringLiteral("FOREIGN KEY constraint failed"));

        // A date that has no stored form is refused, not stored as unreadable text.
        const DatabaseError noDate = errorOf([&] { addPayload(appId, QDateTime()); });
        QCOMPARE(noDate.extendedCode(), DatabaseError::constraintNotNull);

        QCOMPARE(count(pool(), "SELECT count(*) FROM app"), 1);
        QCOMPARE(count(pool(), "SELECT count(*) FROM payload"), 1);
    }

    // Row reading: what each stored value reads back as, or whether it fails
    // the fetch (an invalid `expected`).
    void readsStoredValues_data()
    {
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<QByteArray>("column");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QVariant>("expected");

        // Booleans read any nonzero integer as true (2 and -1 alike) and 0 as false. Text fails
        // the fetch.
        QTest::newRow("Boolean 2") << QByteArray("app") << QByteArray("isListening") << QByteArray("2")
                                   << QVariant(true);
        QTest::newRow("Boolean -1") << QByteArray("app") << QByteArray("isForwardingEnabled") << QByteArray("-1")
                                    << QVariant(true);
        QTest::newRow("Boolean 0") << QByteArray("app") << QByteArray("isListening") << QByteArray("0")
                                   << QVariant(false);
        QTest::newRow("Boolean text") << QByteArray("app") << QByteArray("isListening") << QByteArray("'yes'")
                                      << QVariant();
        // Enum columns accept only the exact stored spelling: an unknown word or another letter
        // case fails the fetch.
        QTest::newRow("cloudStatus failed")
            << QByteArray("app") << QByteArray("cloudStatus") << QByteArray("'failed'") << QVariant("failed");
        QTest::newRow("cloudStatus unknown")
            << QByteArray("app") << QByteArray("cloudStatus") << QByteArray("'archived'") << QVariant();
        QTest::newRow("cloudStatus other case")
            << QByteArray("app") << QByteArray("cloudStatus") << QByteArray("'Registered'") << QVariant();
        QTest::newRow("appType unknown") << QByteArray("app") << QByteArray("appType") << QByteArray("'both'")
                                         << QVariant();
        // Numbers read as Unix seconds in UTC. 0 is the epoch, and 1.25 is one second and 250 ms
        // after it.
        QTest::newRow("date number 0") << QByteArray("app") << QByteArray("createdAt") << QByteArray("0")
                                       << QVariant(utc(1970, 1, 1));
        QTest::newRow("date real") << QByteArray("app") << QByteArray("createdAt") << QByteArray("1.25")
                                   << QVariant(utc(1970, 1, 1, 0, 0, 1, 250));
        // 1e999 overflows to an infinite real, which has no date.
        QTest::newRow("date infinite") << QByteArray("app") << QByteArray("createdAt") << QByteArray("1e999")
                                       << QVariant();
        // Numbers outside the years 1 to 9999 have no stored form: no date.
        QTest::newRow("date 1e300") << QByteArray("app") << QByteArray("createdAt") << QByteArray("1e300")
                                    << QVariant();
        QTest::newRow("date year 33658") << QByteArray("payload") << QByteArray("receivedAt")
                                         << QByteArray("1000000000000") << QVariant();
        // This is 86400 s before the first second of year 1, so it is a moment in year 0 and is
        // refused.
        QTest::newRow("date year 0") << QByteArray("payload") << QByteArray("receivedAt") << QByteArray("-62135683200")
                                     << QVariant();
        QTest::newRow("date first second of year 1") << QByteArray("payload") << QByteArray("receivedAt")
                                                     << QByteArray("-62135596800") << QVariant(utc(1, 1, 1));
        // 253402300799 is the last second of 9999. The .5 adds 500 ms and still reads back.
        QTest::newRow("date last second of 9999")
            << QByteArray("app") << QByteArray("createdAt") << QByteArray("253402300799.5")
            << QVariant(utc(9999, 12, 31, 23, 59, 59, 500));
        // An offset converts to UTC: 12:00 at +02:00 reads as 10:00.
        QTest::newRow("date with offset") << QByteArray("payload") << QByteArray("receivedAt")
                                          << QByteArray("'2025-03-01 12:00:00+02:00'") << QVariant(utc(2025, 3, 1, 10));
        // Fractions longer than milliseconds are kept to milliseconds, so .123456 reads as 123 ms.
        QTest::newRow("date with long fraction")
            << QByteArray("payload") << QByteArray("receivedAt") << QByteArray("'2025-03-01T10:20:30.123456Z'")
            << QVariant(utc(2025, 3, 1, 10, 20, 30, 123));
        // Text forms that are refused: a time with no date, trailing space, an offset without a
        // colon, and non-ASCII digits.
        QTest::newRow("time without date")
            << QByteArray("payload") << QByteArray("receivedAt") << QByteArray("'10:20:30'") << QVariant();
        QTest::newRow("date with trailing space")
            << QByteArray("app") << QByteArray("createdAt") << QByteArray("'2025-03-01 10:20:30 '") << QVariant();
        QTest::newRow("zone without colon")
            << QByteArray("app") << QByteArray("createdAt") << QByteArray("'2025-03-01T10:20:30+0200'") << QVariant();
        QTest::newRow("non-ASCII date") << QByteArray("app") << QByteArray("createdAt")
                                        << QByteArray("'２０２５-03-01'") << QVariant();
        // A blob stored in the text column `body` still reads back as its text.
        QTest::newRow("BLOB as text") << QByteArray("payload") << QByteArray("body") << QByteArray("X'7B7D'")
                                      << QVariant("{}");
    }

    void readsStoredValues()
    {
        QFETCH(QByteArray, table);
        QFETCH(QByteArray, column);
        QFETCH(QByteArray, stored);
        QFETCH(QVariant, expected);

        // A valid app and payload are added first, so the whole-table fetches below include a good
        // row next to the edited one and must still fail.
        const qint64 goodApp = addApp(QStringLiteral("good"));
        addPayload(goodApp, utc(2025, 1, 1));
        const qint64 appId = addApp(QStringLiteral("edited"));
        const qint64 payloadId = addPayload(appId, utc(2025, 1, 2));
        const qint64 rowId = table == "app" ? appId : payloadId;
        // The stored value is spliced in as an SQL literal, so numbers, reals, quoted text and
        // blob literals keep their own storage type in the row.
        execute(pool(),
                "UPDATE " + table + " SET " + column + " = " + stored + " WHERE id = " + QByteArray::number(rowId));

        // Reads the edited row through the program's own queries and mapping, and returns just the
        // field under test.
        auto fieldOf = [&]() -> QVariant {
            if (table == "app") {
                const WebhookApp app = *pool().read([&](Connection &db) { return queries::appById(db, appId); });
                if (column == "isListening")
                    return app.isListening;
                if (column == "isForwardingEnabled")
                    return app.isForwardingEnabled;
                if (column == "cloudStatus")
                    return storedText(app.cloudStatus);
                if (column == "appType")
                    return storedText(app.appType);
                return app.createdAt;
            }
            const Payload payload = *m_db->payload(payloadId);
            if (column == "body")
                return payload.body;
            return payload.receivedAt;
        };

        // A valid `expected` means the value must read back as it. An invalid one means the read
        // must throw, with a message naming the column.
        if (expected.isValid()) {
            QCOMPARE(fieldOf(), expected);
            return;
        }
        const DatabaseError error = errorOf([&] { fieldOf(); });
        QVERIFY2(error.message().contains(QString::fromUtf8(column)), qPrintable(error.message()));
        // Any fetch that includes the row fails as a whole.
        if (table == "app")
            QVERIFY(errorOf([&] { pool().read(&queries::allApps); }).extendedCode() != DatabaseError::ok);
        else
            QVERIFY(errorOf([&] { m_db->replayChain(payloadId); }).extendedCode() != DatabaseError::ok);
    }

    void columnDefaultsReadBack()
    {
        // `before` and `after` bracket the insert. The lower bound drops `before`'s milliseconds,
        // since the default holds whole seconds: 10:00:00.750 becomes 10:00:00.000.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        // The raw insert names only the required columns, so the flags, `cloudStatus`, `relayId`
        // and `createdAt` take their column defaults.
        execute(pool(), "INSERT INTO app (name, slug, appType, baseRelayId) VALUES ('Other', 'other', 'incoming', '')");
        const QDateTime after = QDateTime::currentDateTimeUtc();
        const QList<WebhookApp> apps = pool().read(&queries::allApps);
        QCOMPARE(apps.size(), 1);
        const WebhookApp &app = apps.first();
        // CURRENT_TIMESTAMP holds whole seconds in UTC.
        QVERIFY2(app.createdAt >= before.addMSecs(-before.time().msec()) && app.createdAt <= after,
                 qPrintable(app.createdAt.toString(Qt::ISODateWithMs)));
        QCOMPARE(app.createdAt.time().msec(), 0);
        QCOMPARE(app.isListening, true);
        QCOMPARE(app.isForwardingEnabled, false);
        QCOMPARE(app.cloudStatus, WebhookApp::CloudStatus::pending);
        QCOMPARE(app.relayId, std::nullopt);
    }

    // Rows map to records by column name, in any order; missing optional
    // columns give none.
    void decodesByColumnName()
    {
        const qint64 appId = addApp(QStringLiteral("shop"));
        Payload payload = PayloadBuilder(appId, utc(2025, 3, 1));
        payload.forwardResponseHeaders = QStringLiteral(R"({"server":"test"})");
        payload.forwardStatus = 200;
        payload.id = m_db->insertPayload(payload);

        // Selecting the columns in reverse order still decodes to the same record, so decoding
        // goes by name and not by position.
        const Payload reversed = pool().read([](Connection &db) {
            Statement statement = db.prepare(
                "SELECT parentId, forwardResponseHeaders, forwardResponseBody, forwardStatus, receivedAt, eventType, "
                "body, headers, method, appId, id FROM payload");
            statement.step();
            return decodePayload(statement);
        });
        QCOMPARE(reversed, payload);

        // Leaving out the optional columns gives `nullopt` for them. Leaving out the required
        // `headers` throws, with a message naming it.
        const Payload partial = pool().read([](Connection &db) {
            Statement statement = db.prepare("SELECT id, appId, method, headers, body, receivedAt FROM payload");
            statement.step();
            return decodePayload(statement);
        });
        QCOMPARE(partial.forwardStatus, std::nullopt);
        QCOMPARE(partial.forwardResponseHeaders, std::nullopt);
        QCOMPARE(partial.eventType, std::nullopt);
        QCOMPARE(partial.body, payload.body);

        const DatabaseError missingRequired = errorOf([&] {
            pool().read([](Connection &db) {
                Statement statement = db.prepare("SELECT id, appId, method, body, receivedAt FROM payload");
                statement.step();
                return decodePayload(statement);
            });
        });
        QVERIFY2(missingRequired.message().contains(QLatin1String("headers")), qPrintable(missingRequired.message()));
    }

    // --- operations ---------------------------------------------------------

    void updatesApps_data()
    {
        QTest::addColumn<AppUpdate>("update");
        QTest::addColumn<QVariantMap>("stored");

        QTest::newRow("listening off") << AppUpdate::listeningOff << QVariantMap{{"isListening", qint64(0)}};
        QTest::newRow("listening on") << AppUpdate::listeningOn << QVariantMap{{"isListening", qint64(1)}};
        QTest::newRow("forwarding on") << AppUpdate::forwardingOn << QVariantMap{{"isForwardingEnabled", qint64(1)}};
        QTest::newRow("forwarding off") << AppUpdate::forwardingOff << QVariantMap{{"isForwardingEnabled", qint64(0)}};
        QTest::newRow("registered") << AppUpdate::registered
                                    << QVariantMap{{"relayId", "relay-9"},
                                                   {"relayUrl", "https://relay.example/9"},
                                                   {"cloudStatus", "registered"}};
        QTest::newRow("failed") << AppUpdate::failed << QVariantMap{{"cloudStatus", "failed"}};
    }

    void updatesApps()
    {
        QFETCH(AppUpdate, update);
        QFETCH(QVariantMap, stored);
        // Two apps: `target` is changed, and `other` must stay byte for byte as it was.
        const qint64 target = addApp(QStringLiteral("target"));
        const qint64 other = addApp(QStringLiteral("other"));
        // Start from the opposite of the switches' expected values.
        execute(pool(),
                "UPDATE app SET isListening = " + QByteArray(update == AppUpdate::listeningOn ? "0" : "1")
                    + ", isForwardingEnabled = " + QByteArray(update == AppUpdate::forwardingOff ? "1" : "0"));
        // Raw snapshots taken after the reset above, so the comparisons see only what `apply`
        // changes.
        const QVariantMap otherBefore = storedRow(pool(), "app", other);
        const QVariantMap targetBefore = storedRow(pool(), "app", target);

        auto apply = [&](qint64 id) {
            switch (update) {
            case AppUpdate::listeningOff:
                return m_db->setListening(false, id);
            case AppUpdate::listeningOn:
                return m_db->setListening(true, id);
            case AppUpdate::forwardingOn:
                return m_db->setForwardingEnabled(true, id);
            case AppUpdate::forwardingOff:
                return m_db->setForwardingEnabled(false, id);
            case AppUpdate::registered:
                return m_db->markCloudRegistered(id, QStringLiteral("relay-9"),
                                                 QStringLiteral("https://relay.example/9"));
            case AppUpdate::failed:
                return m_db->setCloudStatus(WebhookApp::CloudStatus::failed, id);
            }
        };
        apply(target);

        // The expected row is the old row with only the listed columns overwritten. Any other
        // column that changed would make the comparison fail.
        QVariantMap expected = targetBefore;
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
            expected[it.key()] = it.value();
        QCOMPARE(storedRow(pool(), "app", target), expected);
        QCOMPARE(storedRow(pool(), "app", other), otherBefore);

        // An id that names no app changes nothing and is no error.
        apply(other + 1000);
        QCOMPARE(storedRow(pool(), "app", other), otherBefore);
    }

    // Deleting an app also removes all of its payloads, including a captured one and its two
    // levels of replays. The other app's payload stays.
    void deleteAppTakesItsPayloads()
    {
        const qint64 appId = addApp(QStringLiteral("gone"));
        const qint64 keptApp = addApp(QStringLiteral("kept"));
        const qint64 captured = addPayload(appId, utc(2025, 1, 1));
        const qint64 replay = addPayload(appId, utc(2025, 1, 2), captured);
        addPayload(appId, utc(2025, 1, 3), replay);
        const qint64 kept = addPayload(keptApp, utc(2025, 1, 1));

        // `deleteApp` takes the record and uses its id. It returns true only when a row was
        // deleted.
        WebhookApp app = AppBuilder(QStringLiteral("gone"));
        app.id = appId;
        QVERIFY(m_db->deleteApp(app));
        QCOMPARE(count(pool(), "SELECT count(*) FROM payload WHERE appId = " + QByteArray::number(appId)), 0);
        QVERIFY(m_db->payload(kept));
        QVERIFY(!m_db->deleteApp(app)); // already gone: nothing deleted, no error
        // A record that was never inserted has no id, and deletes nothing.
        QVERIFY(!m_db->deleteApp(AppBuilder(QStringLiteral("never inserted"))));
        QCOMPARE(count(pool(), "SELECT count(*) FROM app"), 1);
    }

    // Deleting a captured payload keeps its replays but clears their parent link. Deleting it
    // again returns false.
    void deletePayloadOrphansItsReplays()
    {
        const qint64 appId = addApp(QStringLiteral("shop"));
        const qint64 captured = addPayload(appId, utc(2025, 1, 1));
        const qint64 first = addPayload(appId, utc(2025, 1, 2), captured);
        const qint64 second = addPayload(appId, utc(2025, 1, 3), captured);

        Payload payload = *m_db->payload(captured);
        QVERIFY(m_db->deletePayload(payload));
        QCOMPARE(m_db->payload(captured), std::nullopt);
        QCOMPARE(m_db->payload(first)->parentId, std::nullopt);
        QCOMPARE(m_db->payload(second)->parentId, std::nullopt);
        QVERIFY(!m_db->deletePayload(payload));
    }

    void deletePayloadsOfOneApp()
    {
        // `deletePayloads` clears only the named app's payloads. Both apps and the other app's
        // payload remain, and a second call on the now-empty app is no error.
        const qint64 appId = addApp(QStringLiteral("cleared"));
        const qint64 otherApp = addApp(QStringLiteral("other"));
        const qint64 captured = addPayload(appId, utc(2025, 1, 1));
        addPayload(appId, utc(2025, 1, 2), captured);
        const qint64 otherPayload = addPayload(otherApp, utc(2025, 1, 1));

        m_db->deletePayloads(appId);
        QCOMPARE(count(pool(), "SELECT count(*) FROM payload WHERE appId = " + QByteArray::number(appId)), 0);
        QCOMPARE(count(pool(), "SELECT count(*) FROM app"), 2);
        QVERIFY(m_db->payload(otherPayload));
        m_db->deletePayloads(appId); // nothing left: no error
    }

    void updateForwardResult_data()
    {
        QTest::addColumn<qint64>("status");
        QTest::addColumn<std::optional<QString>>("body");
        QTest::addColumn<std::optional<QString>>("headers");

        // Four result shapes. -1 with an error text and no headers; a 500 with body and headers; a
        // 204 whose empty body stays an empty string; and a 200 with no body at all.
        QTest::newRow("no response") << qint64(-1) << std::optional<QString>("Could not connect to the server.")
                                     << std::optional<QString>();
        QTest::newRow("server error") << qint64(500) << std::optional<QString>(R"({"error":"boom"})")
                                      << std::optional<QString>(R"({"content-type":"application\/json"})");
        QTest::newRow("empty body") << qint64(204) << std::optional<QString>("") << std::optional<QString>("{}");
        QTest::newRow("no body") << qint64(200) << std::optional<QString>() << std::optional<QString>();
    }

    void updateForwardResult()
    {
        QFETCH(qint64, status);
        QFETCH(std::optional<QString>, body);
        QFETCH(std::optional<QString>, headers);
        const qint64 appId = addApp(QStringLiteral("shop"));
        const qint64 id = addPayload(appId, utc(2025, 1, 1));

        m_db->updateForwardResult(id, status, body, headers);
        const Payload payload = *m_db->payload(id);
        QCOMPARE(payload.forwardStatus, std::optional(status));
        QCOMPARE(payload.forwardResponseBody, body);
        QCOMPARE(payload.forwardResponseHeaders, headers);
        // The stored headers column is NULL exactly when no headers were given.
        QCOMPARE(storedRow(pool(), "payload", id).value("forwardResponseHeaders").isNull(), !headers.has_value());

        m_db->updateForwardResult(id + 1000, status, body, headers); // no such row: no error
    }

    // A payload's chain is its whole family, found from any member, ordered by `receivedAt` rather
    // than by id. A payload with no relatives gives just itself, and an unknown id gives an empty
    // list.
    void replayChainIsTheWholeFamilyOldestFirst()
    {
        const qint64 appId = addApp(QStringLiteral("shop"));
        const qint64 root = addPayload(appId, utc(2025, 1, 1, 10));
        const qint64 later = addPayload(appId, utc(2025, 1, 1, 12), root);
        // Inserted after `later` but received before it.
        const qint64 earlier = addPayload(appId, utc(2025, 1, 1, 11), root);
        const qint64 grandchild = addPayload(appId, utc(2025, 1, 1, 13), later);
        const qint64 stranger = addPayload(appId, utc(2025, 1, 1, 9));

        // `earlier` has the larger id but the earlier time, so it is listed before `later`.
        const QList<qint64> family{root, earlier, later, grandchild};
        for (qint64 member : family)
            QCOMPARE(idsOf(m_db->replayChain(member)), family);
        QCOMPARE(idsOf(m_db->replayChain(stranger)), QList<qint64>{stranger});
        QCOMPARE(m_db->replayChain(grandchild + 1000), QList<Payload>());
        QCOMPARE(m_db->replayChain(grandchild).first(), *m_db->payload(root));
    }

    // Files edited by hand may hold parent links the program never makes.
    void replayChainEndsOnHandEditedLinks_data()
    {
        // The statements name payloads 1, 2 and 3. The setup checks that a fresh database gives
        // them exactly those ids.
        QTest::addColumn<QByteArray>("links"); // UPDATE statements on payloads 1, 2, 3
        QTest::addColumn<qint64>("start");
        QTest::addColumn<QList<qint64>>("expected");

        // Each case must end without looping. Two payloads pointing at each other give both of
        // them, and a self-link gives just the one.
        QTest::newRow("two-cycle") << QByteArray("UPDATE payload SET parentId = 2 WHERE id = 1;"
                                                 "UPDATE payload SET parentId = 1 WHERE id = 2")
                                   << qint64(1) << QList<qint64>{1, 2};
        QTest::newRow("self-loop") << QByteArray("UPDATE payload SET parentId = 1 WHERE id = 1") << qint64(1)
                                   << QList<qint64>{1};
        QTest::newRow("cycle with a tail") << QByteArray("UPDATE payload SET parentId = 2 WHERE id = 1;"
                                                         "UPDATE payload SET parentId = 1 WHERE id = 2;"
                                                         "UPDATE payload SET parentId = 1 WHERE id = 3")
                                           << qint64(3) << QList<qint64>{1, 2, 3};
        // Starting in the middle of a three-cycle still yields all three, in time order.
        QTest::newRow("three-cycle from its middle") << QByteArray("UPDATE payload SET parentId = 3 WHERE id = 1;"
                                                                   "UPDATE payload SET parentId = 1 WHERE id = 2;"
                                                                   "UPDATE payload SET parentId = 2 WHERE id = 3")
                                                     << qint64(2) << QList<qint64>{1, 2, 3};
        // A link to payload 99, which does not exist, ends the walk at payload 2 alone.
        QTest::newRow("parent that does not exist")
            << QByteArray("UPDATE payload SET parentId = 99 WHERE id = 2") << qint64(2) << QList<qint64>{2};
    }

    void replayChainEndsOnHandEditedLinks()
    {
        QFETCH(QByteArray, links);
        QFETCH(qint64, start);
        QFETCH(QList<qint64>, expected);
        const qint64 appId = addApp(QStringLiteral("shop"));
        for (int i = 1; i <= 3; ++i)
            QCOMPARE(addPayload(appId, utc(2025, 1, 1, i)), qint64(i));
        pool().writeWithoutTransaction([&](Connection &db) {
            db.execute("PRAGMA foreign_keys = OFF");
            db.execute(links.constData());
            db.execute("PRAGMA foreign_keys = ON");
        });
        QCOMPARE(idsOf(m_db->replayChain(start)), expected);
    }

    // --- pool ---------------------------------------------------------------

    void writeFailsAfterItsWaitWhileAnotherConnectionWrites()
    {
        // Replaces the database with one whose writes wait only `kShortLockWait` for a lock.
        m_db = std::make_unique<AppDatabase>(m_path, kShortLockWait);
        const qint64 appId = addApp(QStringLiteral("shop"));
        const qint64 payloadId = addPayload(appId, utc(2025, 1, 1));

        // A second connection opened directly. `BEGIN IMMEDIATE` takes the write lock and holds an
        // uncommitted change until the rollback.
        Connection other = Connection::open(m_path, Connection::OpenMode::readWrite);
        other.execute("BEGIN IMMEDIATE");
        other.execute("UPDATE app SET name = 'uncommitted'");
        verifyLockedOut(appId, payloadId);
        other.execute("ROLLBACK");

        // Once the other connection rolls back, the same write succeeds and is stored.
        m_db->setListening(false, appId);
        QCOMPARE(storedRow(pool(), "app", appId).value("isListening"), QVariant(qint64(0)));
    }

    void writeFailsAfterItsWaitWhileAnotherProcessWrites()
    {
        const QString sqlite3 = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
        if (sqlite3.isEmpty())
            QSKIP("the sqlite3 command-line program is not installed (scripts/setup.sh installs it)");
        m_db = std::make_unique<AppDatabase>(m_path, kShortLockWait);
        const qint64 appId = addApp(QStringLiteral("shop"));
        const qint64 payloadId = addPayload(appId, utc(2025, 1, 1));

        QProcess holder;
        // The sqlite3 program reads SQL from its standard input, so statements are fed through
        // `write`.
        holder.start(sqlite3, {m_path});
        QVERIFY(holder.waitForStarted());
        // Closes the program's input and waits for it, killing it if needed, on every way out,
        // including a failed check.
        auto stop = qScopeGuard([&] {
            holder.closeWriteChannel();
            if (!holder.waitForFinished(10000))
                holder.kill();
        });
        // 'locked' is printed only after the statements before it have run. Seeing it on standard
        // output means the other process holds the write lock. The loop stops when it appears, or
        // after 10 s with no output.
        holder.write("BEGIN IMMEDIATE;\nUPDATE app SET name = 'uncommitted';\nSELECT 'locked';\n");
        QByteArray output;
        while (!output.contains("locked") && holder.waitForReadyRead(10000))
            output += holder.readAllStandardOutput();
        QVERIFY2(output.contains("locked"), holder.readAllStandardError().constData());

        verifyLockedOut(appId, payloadId);

        holder.write("ROLLBACK;\n.quit\n");
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(10000));
        m_db->setListening(false, appId);
    }

    // A write that meets the other program's write transaction waits for it
    // (up to the bound) and then succeeds.
    void writeWaitsForAShortLock()
    {
        const qint64 appId = addApp(QStringLiteral("shop"));
        // The guard rolls back if the test fails early, so the lock is never left held.
        Connection other = Connection::open(m_path, Connection::OpenMode::readWrite);
        other.execute("BEGIN IMMEDIATE");
        other.execute("UPDATE app SET name = 'by the other program'");
        auto rollback = qScopeGuard([&] { other.execute("ROLLBACK"); });

        // The write runs on another thread because it blocks. It must still be waiting after 200
        // ms, and must finish within `kLockWait` milliseconds once the other connection commits.
        std::future<void> write = std::async(std::launch::async, [&] { m_db->setListening(false, appId); });
        QCOMPARE(write.wait_for(200ms), std::future_status::timeout);
        rollback.dismiss();
        other.execute("COMMIT");
        QCOMPARE(write.wait_for(std::chrono::milliseconds(DatabasePool::kLockWait)), std::future_status::ready);
        write.get();
        QCOMPARE(storedRow(pool(), "app", appId).value("isListening"), QVariant(qint64(0)));
        // The other program's committed name survives, showing the write ran after the commit and
        // changed only `isListening`.
        QCOMPARE(storedRow(pool(), "app", appId).value("name"), QVariant(QStringLiteral("by the other program")));
    }

    // A connection that closes locks the file for a moment to checkpoint.
    // Opening (the settings and first read of the writer and of each reader)
    // waits for that instead of failing.
    void openingWaitsWhileAnotherConnectionCloses()
    {
        addApp(QStringLiteral("shop"));
        m_db.reset(); // its connections would keep the closing ones from checkpointing

        std::atomic_bool stop = false;
        // Keeps opening and closing connections on the file, so the pools below open while others
        // are closing.
        std::thread churner([&] {
            while (!stop) {
                try {
                    Connection connection = Connection::open(m_path, Connection::OpenMode::readWrite);
                    connection.execute("SELECT count(*) FROM app");
                } catch (const DatabaseError &) {
                    // Its own collisions with the pools' closes don't matter here.
                }
            }
        });
        auto stopChurner = qScopeGuard([&] {
            stop = true;
            churner.join();
        });
        // A hundred full open-and-read cycles must all succeed. Any DatabaseError becomes a test
        // failure carrying its description.
        try {
            for (int i = 0; i < 100; ++i) {
                AppDatabase database(m_path);
                QCOMPARE(database.writer().read(&queries::allApps).size(), 1);
            }
        } catch (const DatabaseError &error) {
            QFAIL(qPrintable(error.description()));
        }
    }

    void readersAreQueryOnly()
    {
        addApp(QStringLiteral("shop"));
        // A statement that writes, run on a reader connection, fails with `readOnly`, and the
        // count shows nothing was deleted.
        const DatabaseError error =
            errorOf([&] { pool().read([](Connection &db) { db.execute("DELETE FROM app"); }); });
        QCOMPARE(error.primaryCode(), DatabaseError::readOnly);
        QCOMPARE(count(pool(), "SELECT count(*) FROM app"), 1);
    }

    void writeInsideWriteFailsInsteadOfHanging()
    {
        const qint64 appId = addApp(QStringLiteral("shop"));
        // `setListening` asks for the writer while this thread already holds it inside `write`.
        // That is reported as `misuse` rather than waiting on itself.
        const DatabaseError error = errorOf([&] {
            pool().write([&](Connection &db) {
                db.statement("UPDATE app SET name = 'outer' WHERE id = ?").bindAll(appId).execute();
                m_db->setListening(false, appId);
            });
        });
        QCOMPARE(error.extendedCode(), DatabaseError::misuse);
        // The outer write was rolled back as a whole; the writer still works.
        QCOMPARE(storedRow(pool(), "app", appId).value("name"), QVariant("App shop"));
        m_db->setListening(false, appId);
    }

    // An awaited write waits its turn behind a running write without
    // blocking the event loop, and writes run in submission order.
    void asyncWriteWaitsItsTurnOffTheEventLoop()
    {
        const qint64 appId = addApp(QStringLiteral("shop"));
        std::promise<void> started;
        std::promise<void> release;
        // This thread takes the writer, makes its change, and holds the write open until `release`
        // is set.
        std::thread holder([&] {
            pool().write([&](Connection &db) {
                db.statement("UPDATE app SET name = 'first' WHERE id = ?").bindAll(appId).execute();
                started.set_value();
                release.get_future().wait();
            });
        });
        auto joinHolder = qScopeGuard([&] { holder.join(); });
        // Waits until the holder is inside its write, so the awaited write below must queue behind
        // it.
        started.get_future().wait();

        bool written = false;
        QString seenBefore;
        // Named: the coroutine refers to the closure while it is suspended.
        auto write = [&]() -> QCoro::Task<void> {
            seenBefore = co_await pool().asyncWrite([&](Connection &db) {
                const QString seen = queries::appById(db, appId)->name;
                db.statement("UPDATE app SET name = 'second' WHERE id = ?").bindAll(appId).execute();
                return seen;
            });
            written = true;
        };
        // Starting the task begins the awaited write, which waits behind the held writer.
        QCoro::Task<void> task = write();

        bool timerFired = false;
        // A zero-delay timer that fires shows the event loop kept running while the write waited.
        QTimer::singleShot(0, this, [&] { timerFired = true; });
        QTRY_VERIFY(timerFired); // the event loop runs while the write waits
        QVERIFY(!written);
        release.set_value();
        QTRY_VERIFY(written);
        waitForTask(std::move(task));
        // The second write saw the name "first", so it ran after the holder's write committed, in
        // submission order.
        QCOMPARE(seenBefore, QStringLiteral("first"));
        QCOMPARE(storedRow(pool(), "app", appId).value("name"), QVariant("second"));
        QCOMPARE(waitForTask(pool().asyncRead([&](Connection &db) { return queries::appById(db, appId)->name; })),
                 QStringLiteral("second"));
    }

    // The job may own what it captures; it is moved to a worker exactly once.
    void asyncJobsOwnTheirCaptures()
    {
        const qint64 appId = addApp(QStringLiteral("shop"));
        // The string and the id are captured by value into the jobs, and the size the job returns
        // comes back through the task.
        const QString name = QStringLiteral("renamed ").repeated(40);
        QCOMPARE(waitForTask(pool().asyncWrite([name, appId](Connection &db) {
                     db.statement("UPDATE app SET name = ? WHERE id = ?").bindAll(name, appId).execute();
                     return name.size();
                 })),
                 name.size());
        QCOMPARE(waitForTask(pool().asyncRead(
                     [name, appId](Connection &db) { return queries::appById(db, appId)->name == name; })),
                 true);
    }

    // Six threads each hold a read open until `open` is set. The test waits for five to be inside,
    // then gives a sixth 100 ms to enter; `most` must end at exactly 5.
    void atMostFiveReadersAtOnce()
    {
        std::mutex mutex;
        std::condition_variable changed;
        int inside = 0;
        int most = 0;
        bool open = false;
        std::vector<std::thread> readers;
        // Six readers, one more than the number that may be inside at once.
        for (int i = 0; i < 6; ++i) {
            readers.emplace_back([&] {
                pool().read([&](Connection &db) {
                    db.statement("SELECT count(*) FROM app").execute();
                    std::unique_lock lock(mutex);
                    most = std::max(most, ++inside);
                    changed.notify_all();
                    changed.wait(lock, [&] { return open; });
                    --inside;
                });
            });
        }
        {
            std::unique_lock lock(mutex);
            // Up to 30 s for five readers to get inside before the test fails.
            QVERIFY(changed.wait_for(lock, std::chrono::seconds(30), [&] { return inside == 5; }));
        }
        {
            // Room for a sixth reader to get in, if the pool let it.
            std::unique_lock lock(mutex);
            QVERIFY(!changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return inside > 5; }));
            QCOMPARE(inside, 5);
            // Releases every waiting reader. The sixth then gets its turn as the others leave.
            open = true;
        }
        changed.notify_all();
        for (std::thread &reader : readers)
            reader.join();
        QCOMPARE(most, 5);
    }
};

QTEST_GUILESS_MAIN(TestDatabase)
#include "tst_database.moc"
