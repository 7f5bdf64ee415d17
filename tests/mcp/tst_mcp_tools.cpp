// SPDX-License-Identifier: MIT
// The query and configuration tools of velquist-mcp, driven over stdio
// against a database that the storage layer created and migrated.

#include "mcp_harness.h"

#include "storage/queries.h"

#include <QElapsedTimer>
#include <QScopeGuard>

#include <future>
#include <thread>

using namespace velquist;
using namespace velquist::testing;

namespace {

// Returns the value as a JSON object. Anything that isn't an object gives an empty QJsonObject, so
// a wrong shape shows up as a failed comparison rather than a crash.
QJsonObject object(const QJsonValue &value)
{
    return value.toObject();
}

// Collects each entry's "id" in array order, since the tests compare ordering as well as
// membership. An entry without an "id" yields 0.
QList<qint64> ids(const QJsonArray &entries)
{
    QList<qint64> result;
    for (const QJsonValue &entry : entries)
        result << entry.toObject().value("id").toInteger();
    return result;
}

// Concatenates `unit` `count` times. A count of zero or less gives an empty string.
QString repeated(const QString &unit, int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += unit;
    return text;
}

// One visible character made of two code points, a plain "e" followed by a combining accent. It
// checks that snippets count characters rather than UTF-16 units.
const QString kCombiningE = QStringLiteral("e\u0301");
// A thumb with a skin-tone modifier: two code points, both above U+FFFF, so four UTF-16 code units
// that display as one character.
const QString kThumb = QStringLiteral("\U0001F44D\U0001F3FD");

} // namespace

// One velquist-mcp process serves most slots. It is started only after buildFixture has written
// every row, so each read tool sees the whole fixture. The configure and locking slots build their
// own environment and session so their writes cannot disturb the shared data.
class TestMcpTools : public QObject
{
    Q_OBJECT

private:
    // Holds the database the fixture fills and the session is launched against. It outlives the
    // session, which is reset in cleanupTestCase.
    McpEnvironment m_environment;
    // Created in initTestCase after the fixture exists. It is finished and reset in
    // cleanupTestCase.
    std::unique_ptr<McpSession> m_session;
    // Maps fixture names to row ids. Because the hash is non-const, `m_id[name]` on an unknown
    // name inserts and returns 0, so a misspelt name silently compares against id 0.
    QHash<QString, qint64> m_id;

    // Inserts through the storage layer and records the id under `name`. A replay's parentId reads
    // its parent's id from m_id, so the parent must be added first.
    qint64 addPayload(const QString &name, Payload payload)
    {
        const qint64 id = m_environment.database().insertPayload(payload);
        m_id.insert(name, id);
        return id;
    }

    // Sends a tools/call over the shared session. Arguments default to an empty object.
    QJsonObject call(const QString &tool, const QJsonObject &arguments = {})
    {
        return m_session->callTool(tool, arguments);
    }

    // For calls expected to succeed. An error result is only logged, not failed here, so the
    // following QCOMPARE reports the mismatch together with the logged reply.
    QJsonValue value(const QString &tool, const QJsonObject &arguments = {})
    {
        const QJsonObject result = call(tool, arguments);
        if (isErrorResult(result) || result.contains("isError"))
            qWarning() << "unexpected result" << result;
        return resultValue(result);
    }

    // Five apps are inserted with rising createdAt, shop to odd; listApps expects exactly that
    // order. Payload times also rise within each app, so "newest first" in the tools equals the
    // reverse of insertion here.
    void buildFixture()
    {
        AppDatabase &db = m_environment.database();
        // The incoming app with a local URL and relay data, so its list_apps entry carries
        // localUrl and relayUrl.
        WebhookApp shop = AppBuilder("shop")
                              .name("SHOP")
                              .createdAt(utc("2025-01-01 00:00:00"))
                              .localUrl(QStringLiteral("http://localhost:8000/hooks"));
        shop.relayId = QStringLiteral("relay-1");
        shop.relayUrl = QStringLiteral("https://relay.example/r/shop");
        shop.cloudStatus = WebhookApp::CloudStatus::registered;
        const qint64 shopId = db.insertApp(shop);
        // The only outgoing app. Its payloads must never show forward fields.
        const qint64 cliId =
            db.insertApp(AppBuilder("cli").name("CLI").outgoing().createdAt(utc("2025-01-02 00:00:00")));
        const qint64 bulkId = db.insertApp(AppBuilder("bulk").createdAt(utc("2025-01-03 00:00:00")));
        const qint64 textsId = db.insertApp(AppBuilder("texts").createdAt(utc("2025-01-04 00:00:00")));
        const qint64 oddId = db.insertApp(AppBuilder("odd").createdAt(utc("2025-01-05 00:00:00")));
        // Only shop's app id is needed by later comparisons; the other app ids stay local.
        m_id.insert("shop", shopId);

        // s1 to s5 are one hour apart on the same day, which the since/until rows rely on.
        Payload s1 = PayloadBuilder(shopId, utc("2025-03-01 10:00:00.000"))
                         .body("{\"type\":\"order.created\"}")
                         .forwardStatus(200);
        s1.eventType = QStringLiteral("order.created");
        addPayload("s1", s1);
        // s2 is received at 11:00:00.500. The since rows at .500 and .600 use this to test
        // millisecond precision.
        Payload s2 = PayloadBuilder(shopId, utc("2025-03-01 11:00:00.500")).body("{}").forwardStatus(404);
        s2.eventType = QStringLiteral("order.paid");
        // 1500 characters. get_payload and get_replays return them whole, while get_errors cuts
        // them to 1000.
        s2.forwardResponseBody = QString(1500, u'e');
        s2.forwardResponseHeaders = QStringLiteral("{\"X-Id\":\"7\"}");
        addPayload("s2", s2);
        // No forward status and no event type: summaries show forwardStatus as null and leave
        // eventType out.
        addPayload("s3", PayloadBuilder(shopId, utc("2025-03-01 12:00:00.000")));
        Payload s4 = PayloadBuilder(shopId, utc("2025-03-01 13:00:00.000")).body("{}").forwardStatus(500);
        s4.eventType = QStringLiteral("order.created");
        addPayload("s4", s4);
        // A status of -1 means the forward got no response. get_errors must not list it.
        Payload s5 = PayloadBuilder(shopId, utc("2025-03-01 14:00:00.000")).body("{}").forwardStatus(-1);
        s5.forwardResponseBody = QStringLiteral("Connection refused");
        addPayload("s5", s5);
        // r1 replays s2 and r2 replays r1, giving the chain s2, r1, r2. get_payloads leaves both
        // replays out, get_errors keeps r1 (502).
        Payload r1 = PayloadBuilder(shopId, utc("2025-03-01 15:00:00.000")).body("{}").forwardStatus(502);
        r1.parentId = m_id["s2"];
        addPayload("r1", r1);
        Payload r2 = PayloadBuilder(shopId, utc("2025-03-01 16:00:00.000")).body("{}").forwardStatus(200);
        r2.parentId = m_id["r1"];
        addPayload("r2", r2);

        // An outgoing payload with a stored 500 and a response. It appears in get_errors, yet
        // get_payload and get_payloads hide its forward fields.
        Payload c1 = PayloadBuilder(cliId, utc("2025-03-02 09:00:00.000")).body("{}").forwardStatus(500);
        c1.forwardResponseBody = QStringLiteral("stored anyway");
        c1.forwardResponseHeaders = QStringLiteral("{}");
        addPayload("c1", c1);

        // 210 rows in one write transaction, more than the 200 cap, so the limit rows can tell
        // "capped" apart from "all".
        db.writer().write([&](Connection &connection) {
            for (int i = 0; i < 210; ++i)
                queries::insertPayload(connection, PayloadBuilder(bulkId, utc("2025-04-01 00:00:00")));
        });

        // NEEDLE sits after 100 "a"s and before 100 "b"s. The search snippet keeps 60 characters
        // on each side.
        addPayload("t1",
                   PayloadBuilder(textsId, utc("2025-05-01 00:00:01"))
                       .body(QString(100, u'a') + QStringLiteral("NEEDLE") + QString(100, u'b')));
        // 70 combining e's (140 code units), then "marker", then 70 thumbs (280 code units).
        addPayload("t2",
                   PayloadBuilder(textsId, utc("2025-05-01 00:00:02"))
                       .body(repeated(kCombiningE, 70) + QStringLiteral("marker") + repeated(kThumb, 70)));
        // Contains a literal percent sign at character 8. The "%" and blank search rows find their
        // snippet position from it.
        addPayload("t3",
                   PayloadBuilder(textsId, utc("2025-05-01 00:00:03"))
                       .body(QStringLiteral("Save 100% today") + QString(200, u'x')));
        // A non-ASCII capital and a blank. Search must not fold the "Ä", and the blank row matches
        // here.
        addPayload("t4", PayloadBuilder(textsId, utc("2025-05-01 00:00:04")).body(QStringLiteral("ÄPFEL und Birnen")));
        // Short enough that every snippet of it is the whole body.
        addPayload("t5", PayloadBuilder(textsId, utc("2025-05-01 00:00:05")).body(QStringLiteral("tiny")));

        // Written by hand: dates in every form a reader accepts, and some no reader accepts.
        const QList<std::pair<QString, QVariant>> storedDates{
            {"odd-bad", "not a date"},
            {"odd-invalid", "2025-02-30 10:00:00.000"},
            {"odd-epoch", 0},
            {"odd-real", 86400.5},
            {"odd-offset", "2025-03-01 12:00:00+02:00"},
            {"odd-minute", "2025-03-01 10:20"},
            {"odd-fraction", "2025-03-01T10:20:30.123456Z"},
            {"odd-huge", 1e300},
            {"odd-year-33658", qint64(1'000'000'000'000)},
            {"odd-year-0", qint64(-62'135'683'200)},
            {"odd-year-1", qint64(-62'135'596'800)},
            {"odd-year-9999", 253'402'300'799.9},
        };
        // Written with raw SQL to bypass the storage layer. The CAST stores bytes that aren't
        // valid UTF-8 as TEXT, both in the body and in the event type.
        db.writer().write([&](Connection &connection) {
            connection
                .statement("INSERT INTO payload (appId, method, headers, body, eventType, receivedAt) "
                           "VALUES (?, 'GET', '{}', CAST(X'61ff62' AS TEXT), CAST(X'ff41' AS TEXT), "
                           "'2025-06-01 00:00:00.000')")
                .bindAll(oddId)
                .execute();
            // Recorded for textThatIsNotUtf8.
            m_id.insert("odd-bytes", connection.lastInsertRowId());
            // Each date keeps its SQL storage class. Doubles are bound as REAL, Int and LongLong
            // as INTEGER, everything else as TEXT, so the server's date reader meets each class.
            for (const auto &[name, date] : storedDates) {
                Statement insert = connection.statement(
                    "INSERT INTO payload (appId, method, headers, body, receivedAt) VALUES (?, 'GET', '{}', '', ?)");
                insert.bind(1, oddId);
                // 0 is an Int variant, the qint64 literals are LongLong, and 86400.5, 1e300 and
                // 253'402'300'799.9 are Double.
                if (date.typeId() == QMetaType::Double)
                    insert.bind(2, date.toDouble());
                else if (date.typeId() == QMetaType::Int || date.typeId() == QMetaType::LongLong)
                    insert.bind(2, date.toLongLong());
                else
                    insert.bind(2, date.toString());
                insert.execute();
                // Each row's id goes under its name for datesInResults.
                m_id.insert(name, connection.lastInsertRowId());
            }
        });
    }

private Q_SLOTS:
    // The fixture is written before the process starts, so no read test depends on the server
    // noticing later writes.
    void initTestCase()
    {
        buildFixture();
        m_session = std::make_unique<McpSession>(m_environment);
        QVERIFY(m_session->isRunning());
    }

    // Ends the shared process. A nonzero exit or any stderr output from the whole run of
    // shared-session slots fails here.
    void cleanupTestCase()
    {
        const McpRun run = m_session->finish();
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.err, QByteArray());
        m_session.reset();
    }

    // Sends a raw JSON-RPC tools/list with id 1 and expects eight tools. list_apps takes no
    // properties. The other seven must each list exactly the required names, in order, and every
    // property must be string, integer or boolean with a non-empty description.
    void catalogueSchemas()
    {
        const QJsonObject reply =
            m_session->request(QJsonObject{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}});
        const QJsonArray tools = reply.value("result").toObject().value("tools").toArray();
        QCOMPARE(tools.size(), 8);

        QHash<QString, QJsonObject> schemas;
        for (const QJsonValue &tool : tools)
            schemas.insert(tool["name"].toString(), tool["inputSchema"].toObject());
        QCOMPARE(schemas["list_apps"],
                 (QJsonObject{{"type", "object"}, {"properties", QJsonObject()}, {"required", QJsonArray()}}));
        const QHash<QString, QStringList> required{
            {"get_payloads", {"app_slug"}},  {"get_payload", {"payload_id"}},
            {"get_replays", {"payload_id"}}, {"get_errors", {}},
            {"search_payloads", {"query"}},  {"replay_payload", {"payload_id"}},
            {"configure_app", {"app_slug"}},
        };
        for (auto it = required.cbegin(); it != required.cend(); ++it) {
            const QJsonObject schema = schemas[it.key()];
            QCOMPARE(schema["type"].toString(), QStringLiteral("object"));
            // Comparing as variant lists makes the order of the required names significant.
            QCOMPARE(schema["required"].toArray().toVariantList(), QVariant(it.value()).toList());
            for (const QJsonValue &property : schema["properties"].toObject()) {
                const QString type = property["type"].toString();
                QVERIFY(type == "string" || type == "integer" || type == "boolean");
                QVERIFY(!property["description"].toString().isEmpty());
            }
        }
        const auto property = [&](const char *tool, const char *name) {
            return schemas[tool]["properties"].toObject()[name].toObject();
        };
        // is_listening is a boolean in the schema, though configureApp shows numbers are accepted
        // too.
        QCOMPARE(property("configure_app", "is_listening")["type"].toString(), QStringLiteral("boolean"));
        QCOMPARE(property("get_payloads", "limit")["description"].toString(),
                 QStringLiteral("Max results (default 50, max 200)"));
        // The eighth tool listed is configure_app, so the catalogue order is fixed.
        QCOMPARE(tools.at(7)["description"].toString(),
                 QStringLiteral("Update an app's configuration. Only provided fields are changed."));
    }

    void listApps()
    {
        // An unknown argument is ignored, not rejected.
        const QJsonObject result = call("list_apps", {{"ignored", 1}});
        QVERIFY(!result.contains("isError"));
        // The apps appear in creation order: shop, cli, bulk, texts, odd.
        const QJsonArray apps = resultValue(result).toArray();
        QStringList slugs;
        for (const QJsonValue &app : apps)
            slugs << app["slug"].toString();
        QCOMPARE(slugs, (QStringList{"shop", "cli", "bulk", "texts", "odd"}));
        // Whole-object comparison: a key the server adds, drops or renames fails the test.
        QCOMPARE(
            object(apps.at(0)),
            (QJsonObject{{"slug", "shop"},
                         {"name", "SHOP"},
                         {"type", "incoming"},
                         {"typeDescription", "Receives webhooks from third parties. Supports forwarding and replay."},
                         {"isListening", true},
                         {"isForwardingEnabled", false},
                         {"cloudStatus", "registered"},
                         {"localUrl", "http://localhost:8000/hooks"},
                         {"relayUrl", "https://relay.example/r/shop"}}));
        // cli has no localUrl and no relayUrl keys at all, rather than nulls. Its cloudStatus is
        // "pending", which only the builder could have set.
        QCOMPARE(object(apps.at(1)),
                 (QJsonObject{{"slug", "cli"},
                              {"name", "CLI"},
                              {"type", "outgoing"},
                              {"typeDescription", "Captures what the user's own code sends. No forwarding or replay."},
                              {"isListening", true},
                              {"isForwardingEnabled", false},
                              {"cloudStatus", "pending"}}));
    }

    // A fresh environment whose database() call creates the schema with no rows. The reply text is
    // exactly "[]" and is not an error.
    void listAppsWithoutApps()
    {
        McpEnvironment empty;
        empty.database();
        McpSession session(empty);
        const QJsonObject result = session.callTool("list_apps");
        QCOMPARE(resultText(result), QStringLiteral("[]"));
        QVERIFY(!result.contains("isError"));
    }

    // Default limit 50 covers the five roots. Summaries carry no headers or body, and receivedAt
    // drops s2's .500 milliseconds.
    void getPayloadsOfAnIncomingApp()
    {
        const QJsonObject page = value("get_payloads", {{"app_slug", "shop"}}).toObject();
        QCOMPARE(page["appType"].toString(), QStringLiteral("incoming"));
        QCOMPARE(page["note"].toString(),
                 QStringLiteral("This is an incoming app. It receives webhooks from third parties."));
        const QJsonArray payloads = page["payloads"].toArray();
        // Newest first and never a replay.
        QCOMPARE(ids(payloads), (QList<qint64>{m_id["s5"], m_id["s4"], m_id["s3"], m_id["s2"], m_id["s1"]}));
        // Index 3 of s5, s4, s3, s2, s1 is s2.
        QCOMPARE(object(payloads.at(3)),
                 (QJsonObject{{"id", m_id["s2"]},
                              {"appId", m_id["shop"]},
                              {"method", "POST"},
                              {"receivedAt", "2025-03-01T11:00:00Z"},
                              {"forwardStatus", 404},
                              {"eventType", "order.paid"}}));
        // Not forwarded: the status is there, as null; no event type, no key.
        QVERIFY(payloads.at(2).toObject().contains("forwardStatus"));
        QVERIFY(payloads.at(2)["forwardStatus"].isNull());
        QVERIFY(!payloads.at(2).toObject().contains("eventType"));
    }

    void getPayloadsOfAnOutgoingApp()
    {
        // For an outgoing app the page note differs, and summaries leave forwardStatus out even
        // though c1 stored a 500.
        const QJsonObject page = value("get_payloads", {{"app_slug", "cli"}}).toObject();
        QCOMPARE(page["appType"].toString(), QStringLiteral("outgoing"));
        QCOMPARE(page["note"].toString(),
                 QStringLiteral("This is an outgoing app. It captures traffic from the user's own code. There's no "
                                "forwarding, replay, or forward status."));
        const QJsonArray payloads = page["payloads"].toArray();
        QCOMPARE(ids(payloads), QList<qint64>{m_id["c1"]});
        QVERIFY(!payloads.at(0).toObject().contains("forwardStatus"));
    }

    // An empty slug passes validation because it is a string. No app matches, so appType is
    // "unknown", the incoming note is kept, and the list is empty, without an error.
    void getPayloadsOfAnUnknownSlug()
    {
        const QJsonObject page = value("get_payloads", {{"app_slug", ""}}).toObject();
        QCOMPARE(page,
                 (QJsonObject{{"appType", "unknown"},
                              {"note", "This is an incoming app. It receives webhooks from third parties."},
                              {"payloads", QJsonArray()}}));
    }

    // A number for forward_status is truncated (404.7 gives 404); text is ignored. since and until
    // are inclusive to the millisecond: since .500 keeps s2, .600 drops it. 14:00+02:00 is 12:00Z,
    // so s3 stays. A value not in full date-time-with-zone form, or an impossible date, is dropped
    // and all five roots return.
    void getPayloadsFilters_data()
    {
        QTest::addColumn<QJsonObject>("filters");
        QTest::addColumn<QStringList>("expected");
        const QStringList all{"s5", "s4", "s3", "s2", "s1"};

        QTest::newRow("forward_status 404") << QJsonObject{{"forward_status", 404}} << QStringList{"s2"};
        QTest::newRow("forward_status 404.7 cut to 404") << QJsonObject{{"forward_status", 404.7}} << QStringList{"s2"};
        QTest::newRow("forward_status as text is absent") << QJsonObject{{"forward_status", "404"}} << all;
        QTest::newRow("event_type") << QJsonObject{{"event_type", "order.created"}} << QStringList{"s4", "s1"};
        QTest::newRow("event_type not text is absent") << QJsonObject{{"event_type", 1}} << all;
        QTest::newRow("since with fraction")
            << QJsonObject{{"since", "2025-03-01T11:00:00.600Z"}} << QStringList{"s5", "s4", "s3"};
        QTest::newRow("since at the stored millisecond")
            << QJsonObject{{"since", "2025-03-01T11:00:00.500Z"}} << QStringList{"s5", "s4", "s3", "s2"};
        QTest::newRow("since without fraction")
            << QJsonObject{{"since", "2025-03-01T12:00:00Z"}} << QStringList{"s5", "s4", "s3"};
        QTest::newRow("since with an offset")
            << QJsonObject{{"since", "2025-03-01T14:00:00+02:00"}} << QStringList{"s5", "s4", "s3"};
        QTest::newRow("since in lower case")
            << QJsonObject{{"since", "2025-03-01t12:00:00z"}} << QStringList{"s5", "s4", "s3"};
        QTest::newRow("until") << QJsonObject{{"until", "2025-03-01T12:00:00Z"}} << QStringList{"s3", "s2", "s1"};
        // 11:00 to 13:00 inclusive gives s2 (11:00:00.500), s3 and s4 (exactly 13:00).
        QTest::newRow("since and until") << QJsonObject{{"since", "2025-03-01T11:00:00Z"},
                                                        {"until", "2025-03-01T13:00:00Z"}}
                                         << QStringList{"s4", "s3", "s2"};
        QTest::newRow("date alone is dropped") << QJsonObject{{"since", "2025-03-01"}} << all;
        QTest::newRow("no zone is dropped") << QJsonObject{{"since", "2025-03-01T12:00:00"}} << all;
        QTest::newRow("offset without colon is dropped") << QJsonObject{{"since", "2025-03-01T12:00:00+0200"}} << all;
        QTest::newRow("space for T is dropped") << QJsonObject{{"since", "2025-03-01 12:00:00Z"}} << all;
        QTest::newRow("impossible date is dropped") << QJsonObject{{"since", "2025-02-30T12:00:00Z"}} << all;
        QTest::newRow("date as number is dropped") << QJsonObject{{"since", 1740830400}} << all;
    }

    // Every row targets shop. The expected names become ids in newest-first order.
    void getPayloadsFilters()
    {
        QFETCH(QJsonObject, filters);
        QFETCH(QStringList, expected);
        filters.insert("app_slug", "shop");
        QList<qint64> expectedIds;
        for (const QString &name : expected)
            expectedIds << m_id[name];
        QCOMPARE(ids(value("get_payloads", filters)["payloads"].toArray()), expectedIds);
    }

    // bulk holds 210 rows. Text "10" is ignored (default 50), 10.9 is cut to 10, true and false
    // count as 1 and 0, and 1000 is capped at 200. Any negative value, -1 or -5.5, returns all
    // 210.
    void limits_data()
    {
        QTest::addColumn<QJsonValue>("limit");
        QTest::addColumn<int>("rows");
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << 50;
        QTest::newRow("digits as text") << QJsonValue("10") << 50;
        QTest::newRow("fraction cut") << QJsonValue(10.9) << 10;
        QTest::newRow("true") << QJsonValue(true) << 1;
        QTest::newRow("false") << QJsonValue(false) << 0;
        QTest::newRow("zero") << QJsonValue(0) << 0;
        QTest::newRow("above the cap") << QJsonValue(1000) << 200;
        QTest::newRow("minus one lifts the cap") << QJsonValue(-1) << 210;
        QTest::newRow("negative fraction") << QJsonValue(-5.5) << 210;
    }

    void limits()
    {
        QFETCH(QJsonValue, limit);
        QFETCH(int, rows);
        QJsonObject arguments{{"app_slug", "bulk"}};
        // "absent" must leave the key out entirely instead of sending null.
        if (!limit.isUndefined())
            arguments.insert("limit", limit);
        QCOMPARE(value("get_payloads", arguments)["payloads"].toArray().size(), rows);
    }

    // Every accepted form is returned as UTC with seconds and a Z, fractions dropped. For example,
    // 12:00+02:00 gives 10:00Z, and 86400.5 seconds gives 1970-01-02T00:00:00Z. Unreadable text
    // and impossible days give null.
    void datesInResults_data()
    {
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QJsonValue>("receivedAt");
        QTest::newRow("stored form") << "s2" << QJsonValue("2025-03-01T11:00:00Z");
        QTest::newRow("text no reader accepts") << "odd-bad" << QJsonValue(QJsonValue::Null);
        QTest::newRow("impossible day") << "odd-invalid" << QJsonValue(QJsonValue::Null);
        QTest::newRow("seconds since 1970") << "odd-epoch" << QJsonValue("1970-01-01T00:00:00Z");
        QTest::newRow("fractional seconds since 1970") << "odd-real" << QJsonValue("1970-01-02T00:00:00Z");
        QTest::newRow("with an offset") << "odd-offset" << QJsonValue("2025-03-01T10:00:00Z");
        QTest::newRow("to the minute") << "odd-minute" << QJsonValue("2025-03-01T10:20:00Z");
        QTest::newRow("long fraction and zone") << "odd-fraction" << QJsonValue("2025-03-01T10:20:30Z");
        // Numbers outside the years 1 to 9999 are no date either.
        QTest::newRow("1e300 seconds") << "odd-huge" << QJsonValue(QJsonValue::Null);
        // The year-0 value is 86400 seconds, one day, before the year-1 value, so one day below
        // the range turns null.
        QTest::newRow("seconds of the year 33658") << "odd-year-33658" << QJsonValue(QJsonValue::Null);
        QTest::newRow("seconds of the year 0") << "odd-year-0" << QJsonValue(QJsonValue::Null);
        QTest::newRow("first second of the year 1") << "odd-year-1" << QJsonValue("0001-01-01T00:00:00Z");
        // The .9 fraction is dropped, so the last second of 9999 is still a date.
        QTest::newRow("last second of 9999") << "odd-year-9999" << QJsonValue("9999-12-31T23:59:59Z");
    }

    // The same receivedAt must appear in get_payload, in that payload's get_payloads summary and
    // as the first get_replays entry. detail's appSlug picks the app, so the rows for shop and odd
    // both work. limit -1 ensures the payload is not cut off.
    void datesInResults()
    {
        QFETCH(QString, payload);
        QFETCH(QJsonValue, receivedAt);
        const QJsonObject detail = value("get_payload", {{"payload_id", m_id[payload]}}).toObject();
        QVERIFY(detail.contains("receivedAt"));
        QCOMPARE(detail["receivedAt"], receivedAt);

        // Summaries carry the same text, or null.
        bool found = false;
        for (const QJsonValue &summary :
             value("get_payloads", {{"app_slug", detail["appSlug"]}, {"limit", -1}})["payloads"].toArray()) {
            if (summary["id"].toInteger() == m_id[payload]) {
                QCOMPARE(summary["receivedAt"], receivedAt);
                found = true;
            }
        }
        QVERIFY(found);
        // And so do chain entries.
        const QJsonArray chain = value("get_replays", {{"payload_id", m_id[payload]}}).toArray();
        QVERIFY(!chain.isEmpty());
        QCOMPARE(chain[0]["id"].toInteger(), m_id[payload]);
        QCOMPARE(chain[0]["receivedAt"], receivedAt);
    }

    // Bytes that aren't UTF-8 read the way Qt reads them: as replacement characters.
    void textThatIsNotUtf8()
    {
        // Reading goes through Qt's UTF-8 decoding, so the stored bytes come back with a
        // replacement character in both eventType and body.
        const QJsonObject detail = value("get_payload", {{"payload_id", m_id["odd-bytes"]}}).toObject();
        QCOMPARE(detail["eventType"].toString(), QStringLiteral("\uFFFDA"));
        QCOMPARE(detail["body"].toString(), QStringLiteral("a\uFFFDb"));
        // Filtering uses the stored bytes, not the decoded text, so the decoded event type matches
        // nothing.
        const QJsonArray summaries =
            value("get_payloads", {{"app_slug", "odd"}, {"event_type", "\uFFFDA"}})["payloads"].toArray();
        QVERIFY(summaries.isEmpty()); // the stored bytes are not that text
        int seen = 0;
        // Without a filter the row appears exactly once, with the same decoded event type.
        for (const QJsonValue &summary : value("get_payloads", {{"app_slug", "odd"}})["payloads"].toArray()) {
            if (summary["id"].toInteger() == m_id["odd-bytes"]) {
                QCOMPARE(summary["eventType"].toString(), QStringLiteral("\uFFFDA"));
                ++seen;
            }
        }
        QCOMPARE(seen, 1);
    }

    void getPayload()
    {
        // The full detail: app name, slug and type, headers, body and the whole 1500-character
        // response, not cut to 1000 as in get_errors.
        const QJsonObject s2 = value("get_payload", {{"payload_id", m_id["s2"]}}).toObject();
        QCOMPARE(s2,
                 (QJsonObject{{"id", m_id["s2"]},
                              {"appId", m_id["shop"]},
                              {"appName", "SHOP"},
                              {"appSlug", "shop"},
                              {"appType", "incoming"},
                              {"method", "POST"},
                              {"headers", "{\"Content-Type\":\"application\\/json\"}"},
                              {"body", "{}"},
                              {"receivedAt", "2025-03-01T11:00:00Z"},
                              {"forwardStatus", 404},
                              {"eventType", "order.paid"},
                              {"forwardResponseBody", QString(1500, u'e')},
                              {"forwardResponseHeaders", "{\"X-Id\":\"7\"}"}}));

        // payload_id sent as a JSON double is still accepted. A replay's detail carries its
        // parentId.
        const QJsonObject r1 = value("get_payload", {{"payload_id", double(m_id["r1"])}}).toObject();
        QCOMPARE(r1["parentId"].toInteger(), m_id["s2"]);

        // A payload that was never forwarded keeps forwardStatus as null. Every other optional
        // key, including note for an incoming app, is absent.
        const QJsonObject s3 = value("get_payload", {{"payload_id", m_id["s3"]}}).toObject();
        QVERIFY(s3.contains("forwardStatus") && s3["forwardStatus"].isNull());
        for (const char *key : {"eventType", "parentId", "forwardResponseBody", "forwardResponseHeaders", "note"})
            QVERIFY2(!s3.contains(key), key);
    }

    void getPayloadOfAnOutgoingApp()
    {
        // For an outgoing app a note is added, and the forward keys are hidden although c1 stored
        // a status, response body and headers.
        const QJsonObject c1 = value("get_payload", {{"payload_id", m_id["c1"]}}).toObject();
        QCOMPARE(c1["appType"].toString(), QStringLiteral("outgoing"));
        QCOMPARE(c1["note"].toString(),
                 QStringLiteral("This is an outgoing app. It captures traffic only. There's no forwarding or replay."));
        for (const char *key : {"forwardStatus", "forwardResponseBody", "forwardResponseHeaders"})
            QVERIFY2(!c1.contains(key), key);
    }

    // A wrong JSON type counts as a missing argument, so does an empty query, and an unknown
    // payload id names the id in the message.
    void validationErrors_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<QString>("message");

        QTest::newRow("get_payloads without slug") << "get_payloads" << QJsonObject{} << "app_slug is required";
        QTest::newRow("get_payloads with numeric slug")
            << "get_payloads" << QJsonObject{{"app_slug", 1}} << "app_slug is required";
        QTest::newRow("get_payload without id") << "get_payload" << QJsonObject{} << "payload_id is required";
        QTest::newRow("get_payload with id as text")
            << "get_payload" << QJsonObject{{"payload_id", "1"}} << "payload_id is required";
        QTest::newRow("get_payload unknown id")
            << "get_payload" << QJsonObject{{"payload_id", 999999}} << "Payload not found: 999999";
        QTest::newRow("get_replays without id") << "get_replays" << QJsonObject{} << "payload_id is required";
        QTest::newRow("search without query") << "search_payloads" << QJsonObject{} << "query is required";
        QTest::newRow("search with empty query")
            << "search_payloads" << QJsonObject{{"query", ""}} << "query is required";
        QTest::newRow("search with numeric query")
            << "search_payloads" << QJsonObject{{"query", 5}} << "query is required";
    }

    // An error reply is exactly one text content item plus isError true, with nothing else.
    void validationErrors()
    {
        QFETCH(QString, tool);
        QFETCH(QJsonObject, arguments);
        QFETCH(QString, message);
        const QJsonObject result = call(tool, arguments);
        QCOMPARE(result,
                 (QJsonObject{{"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", message}}}},
                              {"isError", true}}));
    }

    // Starting from any member, the whole chain comes back root first. A payload without replays
    // gives just itself.
    void getReplays_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QStringList>("chain");
        QTest::newRow("from the root") << "s2" << QStringList{"s2", "r1", "r2"};
        QTest::newRow("from a replay") << "r1" << QStringList{"s2", "r1", "r2"};
        QTest::newRow("from a replay of a replay") << "r2" << QStringList{"s2", "r1", "r2"};
        QTest::newRow("payload without replays") << "s1" << QStringList{"s1"};
    }

    // Chain entries carry no headers. The root keeps its full 1500-character response and has no
    // parentId key, and r2 points at r1.
    void getReplays()
    {
        QFETCH(QString, member);
        QFETCH(QStringList, chain);
        const QJsonArray entries = value("get_replays", {{"payload_id", m_id[member]}}).toArray();
        QList<qint64> expected;
        for (const QString &name : chain)
            expected << m_id[name];
        QCOMPARE(ids(entries), expected);
        for (const QJsonValue &entry : entries)
            QVERIFY(!entry.toObject().contains("headers"));
        if (chain.size() == 3) {
            QCOMPARE(object(entries.at(0))["forwardResponseBody"].toString(), QString(1500, u'e'));
            QCOMPARE(object(entries.at(2))["parentId"].toInteger(), m_id["r1"]);
            QVERIFY(!object(entries.at(0)).contains("parentId"));
        }
    }

    // Unlike get_payload, an unknown id here is not an error; the reply text is just "[]".
    void getReplaysOfAnUnknownId()
    {
        const QJsonObject result = call("get_replays", {{"payload_id", 999999}});
        QCOMPARE(resultText(result), QStringLiteral("[]"));
        QVERIFY(!result.contains("isError"));
    }

    // Rows with status 404, 500 and 502 are listed. s5's -1 and the 200s are not.
    void getErrors()
    {
        const QJsonArray errors = value("get_errors").toArray();
        // Every app, replays too, newest first; -1 (no response) is not an error.
        QCOMPARE(ids(errors), (QList<qint64>{m_id["c1"], m_id["r1"], m_id["s4"], m_id["s2"]}));
        // Error entries carry app name and slug, and the response body is cut from 1500 to 1000
        // characters. r1 stored no response body, so the key is absent.
        const QJsonObject s2 = object(errors.at(3));
        QCOMPARE(s2,
                 (QJsonObject{{"id", m_id["s2"]},
                              {"appId", m_id["shop"]},
                              {"appName", "SHOP"},
                              {"appSlug", "shop"},
                              {"method", "POST"},
                              {"receivedAt", "2025-03-01T11:00:00Z"},
                              {"forwardStatus", 404},
                              {"eventType", "order.paid"},
                              {"forwardResponseBody", QString(1000, u'e')}}));
        QVERIFY(!object(errors.at(1)).contains("forwardResponseBody"));

        // app_slug narrows to one app. An unknown slug gives an empty list, not an error.
        QCOMPARE(ids(value("get_errors", {{"app_slug", "cli"}}).toArray()), QList<qint64>{m_id["c1"]});
        QCOMPARE(ids(value("get_errors", {{"app_slug", "nope"}}).toArray()), QList<qint64>{});
        // Since 13:00 leaves c1, r1 and s4 (inclusive). Limit 2 keeps the two newest.
        QCOMPARE(ids(value("get_errors", {{"since", "2025-03-01T13:00:00Z"}, {"limit", 2}}).toArray()),
                 (QList<qint64>{m_id["c1"], m_id["r1"]}));
    }

    // Snippets keep 60 characters on each side of the first literal occurrence of the query. Where
    // the query text doesn't occur literally, as with "%" in all bodies but t3, the snippet is the
    // first 120 characters. For t2 that is 70 e's, "marker" and 44 thumbs: 70 + 6 + 44 = 120.
    void search_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("matches");
        QTest::addColumn<QStringList>("snippets");

        const QString t1 = QString(100, u'a') + QStringLiteral("NEEDLE") + QString(100, u'b');
        QTest::newRow("ASCII letters in other case")
            << "needle" << QStringList{"t1"} << QStringList{QString(60, u'a') + "NEEDLE" + QString(60, u'b')};
        // 60 e-with-accent pairs and 60 thumbs on each side: each two-code-point cluster counts as
        // one character.
        QTest::newRow("characters, not code units")
            << "marker" << QStringList{"t2"}
            << QStringList{repeated(kCombiningE, 60) + "marker" + repeated(kThumb, 60)};
        // "%" matches every body of texts. t3's snippet is centred on its literal percent sign: 8
        // characters before, " today" plus 54 x's after.
        QTest::newRow("percent matches every body")
            << "%" << QStringList{"t5", "t4", "t3", "t2", "t1"}
            << QStringList{"tiny", "ÄPFEL und Birnen", "Save 100% today" + QString(54, u'x'),
                           repeated(kCombiningE, 70) + "marker" + repeated(kThumb, 44), t1.left(120)};
        // ASCII letters match in any case, but "ä" does not match "Ä".
        QTest::newRow("non-ASCII letters keep their case") << "äpfel" << QStringList{} << QStringList{};
        // The query is not trimmed. In t3 the first blank is at character 4, so the snippet is
        // "Save " plus 60 more: "100% today" and 50 x's.
        QTest::newRow("a blank is searched for")
            << " " << QStringList{"t4", "t3"} << QStringList{"ÄPFEL und Birnen", "Save 100% today" + QString(50, u'x')};
    }

    // Every match is checked for id order, snippet and app slug. forwardStatus is left out when
    // none is stored, unlike get_payloads, which sends null.
    void search()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, matches);
        QFETCH(QStringList, snippets);

        const QJsonArray entries = value("search_payloads", {{"query", query}, {"app_slug", "texts"}}).toArray();
        QList<qint64> expectedIds;
        for (const QString &name : matches)
            expectedIds << m_id[name];
        QCOMPARE(ids(entries), expectedIds);
        for (qsizetype i = 0; i < entries.size(); ++i) {
            QCOMPARE(entries.at(i)["bodySnippet"].toString(), snippets.at(i));
            QCOMPARE(entries.at(i)["appSlug"].toString(), QStringLiteral("texts"));
            QVERIFY(!entries.at(i).toObject().contains("forwardStatus"));
        }
    }

    // Without app_slug, every app is searched. s4 has the event type order.created but body "{}",
    // so only body text matches and s1 alone returns.
    void searchAcrossApps()
    {
        const QJsonArray entries = value("search_payloads", {{"query", "order.created"}}).toArray();
        QCOMPARE(ids(entries), QList<qint64>{m_id["s1"]});
        QCOMPARE(object(entries.at(0)),
                 (QJsonObject{{"id", m_id["s1"]},
                              {"appId", m_id["shop"]},
                              {"appName", "SHOP"},
                              {"appSlug", "shop"},
                              {"method", "POST"},
                              {"receivedAt", "2025-03-01T10:00:00Z"},
                              {"bodySnippet", "{\"type\":\"order.created\"}"},
                              {"eventType", "order.created"},
                              {"forwardStatus", 200}}));
        // A limit of 3 is honoured. Without a limit, "%" over more than 200 rows returns 20.
        QCOMPARE(value("search_payloads", {{"query", "%"}, {"limit", 3}}).toArray().size(), 3);
        QCOMPARE(value("search_payloads", {{"query", "%"}}).toArray().size(), 20);
    }

    // Replies are written member by member; they must be the text Qt's own
    // serialiser makes of the same JSON (keys sorted, same escapes).
    void repliesAreInQtCompactForm()
    {
        // Covers every read tool and one error reply (payload 0 does not exist). The request has
        // no "jsonrpc" member and uses a string id containing a slash.
        const QList<QJsonObject> calls{
            {{"name", "list_apps"}},
            {{"name", "get_payloads"}, {"arguments", QJsonObject{{"app_slug", "shop"}}}},
            {{"name", "get_payloads"}, {"arguments", QJsonObject{{"app_slug", "cli"}}}},
            {{"name", "get_payload"}, {"arguments", QJsonObject{{"payload_id", m_id["r1"]}}}},
            {{"name", "get_payload"}, {"arguments", QJsonObject{{"payload_id", m_id["c1"]}}}},
            {{"name", "get_replays"}, {"arguments", QJsonObject{{"payload_id", m_id["r2"]}}}},
            {{"name", "get_errors"}},
            {{"name", "search_payloads"}, {"arguments", QJsonObject{{"query", "%"}, {"app_slug", "texts"}}}},
            {{"name", "get_payload"}, {"arguments", QJsonObject{{"payload_id", 0}}}},
        };
        // Both the reply line and, for successful calls, the JSON text inside the result must
        // already equal Qt's compact re-serialisation. Error text isn't JSON, so it is only
        // checked at the outer level.
        for (const QJsonObject &params : calls) {
            const QByteArray reply = m_session->exchange(
                QJsonDocument(QJsonObject{{"id", "x/1"}, {"method", "tools/call"}, {"params", params}})
                    .toJson(QJsonDocument::Compact));
            const QJsonObject parsed = QJsonDocument::fromJson(reply).object();
            QCOMPARE(reply, QJsonDocument(parsed).toJson(QJsonDocument::Compact));
            const QByteArray text = resultText(parsed["result"].toObject()).toUtf8();
            if (!isErrorResult(parsed["result"].toObject()))
                QCOMPARE(text, QJsonDocument::fromJson(text).toJson(QJsonDocument::Compact));
        }
    }

    // Each tool must report the first table it reads: app for the app tools, payload for the
    // others.
    void databaseWithoutTables_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<QString>("table");
        QTest::newRow("list_apps") << "list_apps" << QJsonObject{} << "app";
        QTest::newRow("get_payloads") << "get_payloads" << QJsonObject{{"app_slug", "a"}} << "app";
        QTest::newRow("get_payload") << "get_payload" << QJsonObject{{"payload_id", 1}} << "payload";
        QTest::newRow("get_replays") << "get_replays" << QJsonObject{{"payload_id", 1}} << "payload";
        QTest::newRow("get_errors") << "get_errors" << QJsonObject{} << "payload";
        QTest::newRow("search_payloads") << "search_payloads" << QJsonObject{{"query", "a"}} << "payload";
        QTest::newRow("replay_payload") << "replay_payload" << QJsonObject{{"payload_id", 1}} << "payload";
        QTest::newRow("configure_app") << "configure_app" << QJsonObject{{"app_slug", "a"}, {"is_listening", true}}
                                       << "app";
    }

    // Only the bundle folder is created; the storage layer is never called, so the tables don't
    // exist. The SQLite error must come back as a tool error.
    void databaseWithoutTables()
    {
        QFETCH(QString, tool);
        QFETCH(QJsonObject, arguments);
        QFETCH(QString, table);
        McpEnvironment bare;
        QVERIFY(QDir().mkpath(bare.folderFor(QString::fromLatin1(kBuiltInBundleId))));
        McpSession session(bare);
        const QJsonObject result = session.callTool(tool, arguments);
        QVERIFY(isErrorResult(result));
        QVERIFY2(resultText(result).contains("no such table: " + table), qPrintable(resultText(result)));
    }

    // Rows give the arguments, the expected error text or empty for success, and the stored
    // localUrl and two flags after the call. Failed rows expect the original values unchanged.
    void configureApp_data()
    {
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<QString>("error");
        QTest::addColumn<std::optional<QString>>("localUrl");
        QTest::addColumn<bool>("isForwardingEnabled");
        QTest::addColumn<bool>("isListening");

        const std::optional<QString> stored = QStringLiteral("http://localhost:3000/a");
        const std::optional<QString> changed = QStringLiteral("http://127.0.0.1:8000/webhooks");
        // The "nothing to change" check comes before the slug lookup. Text for a boolean counts as
        // absent.
        QTest::newRow("only the slug") << QJsonObject{{"app_slug", "conf"}}
                                       << "Provide at least one field to update: local_url, is_forwarding_enabled, "
                                          "is_listening"
                                       << stored << false << true;
        QTest::newRow("boolean as text counts as absent")
            << QJsonObject{{"app_slug", "conf"}, {"is_listening", "false"}}
            << "Provide at least one field to update: local_url, is_forwarding_enabled, is_listening" << stored << false
            << true;
        QTest::newRow("empty local_url") << QJsonObject{{"app_slug", "conf"}, {"local_url", ""}}
                                         << "Invalid URL: " << stored << false << true;
        // The URL is validated before the slug is looked up, so an unknown slug still reports the
        // URL.
        QTest::newRow("bad URL is checked before the slug")
            << QJsonObject{{"app_slug", "nope"}, {"local_url", "http://exa mple/"}} << "Invalid URL: http://exa mple/"
            << stored << false << true;
        QTest::newRow("missing slug") << QJsonObject{{"is_listening", true}} << "app_slug is required" << stored
                                      << false << true;
        QTest::newRow("unknown slug") << QJsonObject{{"app_slug", "nope"}, {"is_listening", true}}
                                      << "App not found: nope" << stored << false << true;
        // Slug lookup is case-sensitive.
        QTest::newRow("slug in other case") << QJsonObject{{"app_slug", "CONF"}, {"is_listening", true}}
                                            << "App not found: CONF" << stored << false << true;
        QTest::newRow("is_listening false only")
            << QJsonObject{{"app_slug", "conf"}, {"is_listening", false}} << QString() << stored << false << false;
        // Numbers stand in for booleans: 0 is false and 2 is true.
        QTest::newRow("is_listening as number 0")
            << QJsonObject{{"app_slug", "conf"}, {"is_listening", 0}} << QString() << stored << false << false;
        QTest::newRow("is_forwarding_enabled as number 2")
            << QJsonObject{{"app_slug", "conf"}, {"is_forwarding_enabled", 2}} << QString() << stored << true << true;
        QTest::newRow("local_url replaced")
            << QJsonObject{{"app_slug", "conf"}, {"local_url", *changed}} << QString() << changed << false << true;
        QTest::newRow("all three") << QJsonObject{{"app_slug", "conf"},
                                                  {"local_url", *changed},
                                                  {"is_forwarding_enabled", true},
                                                  {"is_listening", false}}
                                   << QString() << changed << true << false;
    }

    // Each row gets its own environment and app, so one row's change cannot leak into the next.
    void configureApp()
    {
        QFETCH(QJsonObject, arguments);
        QFETCH(QString, error);
        QFETCH(std::optional<QString>, localUrl);
        QFETCH(bool, isForwardingEnabled);
        QFETCH(bool, isListening);

        McpEnvironment environment;
        WebhookApp original = AppBuilder("conf")
                                  .name("CONF")
                                  .createdAt(utc("2025-01-01 08:00:00.250"))
                                  .localUrl(QStringLiteral("http://localhost:3000/a"));
        original.relayId = QStringLiteral("relay-9");
        original.relayUrl = QStringLiteral("https://relay.example/r/conf");
        original.cloudStatus = WebhookApp::CloudStatus::failed;
        // Setting the id lets the later whole-app comparison include it.
        original.id = environment.database().insertApp(original);

        McpSession session(environment);
        // On success the reply carries slug, name and both flags, plus localUrl only when the app
        // has one.
        const QJsonObject result = session.callTool("configure_app", arguments);
        if (!error.isEmpty()) {
            QVERIFY(isErrorResult(result));
            QCOMPARE(resultText(result), error);
        } else {
            QVERIFY(!result.contains("isError"));
            QJsonObject expected{{"slug", "conf"},
                                 {"name", "CONF"},
                                 {"isListening", isListening},
                                 {"isForwardingEnabled", isForwardingEnabled}};
            if (localUrl)
                expected.insert("localUrl", *localUrl);
            QCOMPARE(resultValue(result).toObject(), expected);
        }

        // Only the given fields change; every other column keeps its value.
        WebhookApp expected = original;
        expected.localUrl = localUrl;
        expected.isForwardingEnabled = isForwardingEnabled;
        expected.isListening = isListening;
        const auto stored = environment.database().writer().read(
            [](Connection &db) { return queries::appBySlug(db, QStringLiteral("conf")); });
        QVERIFY(stored);
        QCOMPARE(*stored == expected, true);
    }

    // The desktop application holding a write transaction: velquist-mcp's
    // write waits for it, and fails with the database's text only when it is
    // held past the bound. The desktop's transaction is unaffected.
    void configureAppWaitsForTheDesktopsWrite_data()
    {
        QTest::addColumn<bool>("heldPastTheWait");
        QTest::newRow("shorter than the wait") << false;
        QTest::newRow("longer than the wait") << true;
    }

    // Runs in its own environment, with a second writer on another thread standing in for the
    // desktop application.
    void configureAppWaitsForTheDesktopsWrite()
    {
        QFETCH(bool, heldPastTheWait);
        McpEnvironment environment;
        const qint64 appId =
            environment.database().insertApp(AppBuilder("conf").name("CONF").createdAt(utc("2025-01-01 08:00:00")));
        McpSession session(environment);

        // The desktop application's side: its writer inside a transaction.
        std::promise<void> holding;
        std::promise<void> release;
        // The thread blocks inside write() until release is set, keeping its transaction open the
        // whole time.
        std::thread desktop([&] {
            environment.database().writer().write([&](Connection &db) {
                db.execute("UPDATE app SET name = 'renamed by the desktop'");
                holding.set_value();
                release.get_future().wait();
            });
        });
        // If a QVERIFY returns early, the guard still releases and joins the thread, so a joinable
        // std::thread is never destroyed. Each branch dismisses it before releasing by hand,
        // because set_value twice on a promise throws.
        auto releaseDesktop = qScopeGuard([&] {
            release.set_value();
            desktop.join();
        });
        // The request must not be sent before the desktop holds its transaction.
        holding.get_future().wait();

        QElapsedTimer timer;
        timer.start();
        QProcess &mcp = session.process();
        // Written straight to the process's stdin so the test can watch the timing instead of
        // blocking in a helper.
        mcp.write(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"configure_app",)"
                  R"("arguments":{"app_slug":"conf","is_listening":false}}})"
                  "\n");
        QByteArray reply;
        if (heldPastTheWait) {
            // Waits for one full reply line. The 30-second timeout bounds the loop if no reply
            // ever comes.
            while (!mcp.canReadLine() && mcp.waitForReadyRead(30000)) {}
            reply = mcp.readLine();
            // The error must not arrive before the lock wait has run out; 100 ms is allowed for
            // timer differences.
            QVERIFY2(timer.elapsed() >= DatabasePool::kLockWait.count() - 100,
                     qPrintable(QString::number(timer.elapsed())));
            releaseDesktop.dismiss();
            release.set_value();
            desktop.join();
        } else {
            // Still waiting for the lock, not failing.
            QVERIFY(!mcp.waitForReadyRead(300));
            releaseDesktop.dismiss();
            release.set_value();
            desktop.join();
            while (!mcp.canReadLine() && mcp.waitForReadyRead(30000)) {}
            reply = mcp.readLine();
        }
        const QJsonObject result = QJsonDocument::fromJson(reply).object().value("result").toObject();
        const auto stored =
            environment.database().writer().read([&](Connection &db) { return queries::appById(db, appId); });
        // The desktop's rename commits in both cases, so velquist-mcp's wait never rolled it back.
        QCOMPARE(stored->name, QStringLiteral("renamed by the desktop"));
        if (heldPastTheWait) {
            QVERIFY(isErrorResult(result));
            // SQLite's busy code and text are passed through unchanged, and the flag is left as it
            // was.
            QCOMPARE(resultText(result), QStringLiteral("SQLite error 5: database is locked"));
            QCOMPARE(stored->isListening, true);
        } else {
            QVERIFY2(!isErrorResult(result), reply.constData());
            QCOMPARE(stored->isListening, false);
        }
    }

    // A request without an id is a JSON-RPC notification. It must not run, must produce no output,
    // and the process still exits with 0.
    void messageWithoutIdIsNotExecuted()
    {
        McpEnvironment environment;
        const qint64 appId =
            environment.database().insertApp(AppBuilder("conf").name("CONF").createdAt(utc("2025-01-01 08:00:00")));
        const McpRun run = runMcp(
            environment,
            R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"configure_app","arguments":{"app_slug":"conf","is_listening":false}}})"
            "\n");
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QByteArray());
        const auto stored =
            environment.database().writer().read([&](Connection &db) { return queries::appById(db, appId); });
        // is_listening would be false had the call run.
        QCOMPARE(stored->isListening, true);
    }
};

// Builds a main with a QCoreApplication and no GUI. The moc include is needed because the Q_OBJECT
// class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestMcpTools)
#include "tst_mcp_tools.moc"
