// SPDX-License-Identifier: MIT
// replay_payload end to end: velquist-mcp as a process sends replays to a
// real local HTTP service that records each request as it arrived.

#include "mcp_harness.h"

#include "mcp/replay_forwarder.h"
#include "storage/queries.h"
#include "support/local_http_service.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTcpServer>

using namespace velquist;
using namespace velquist::testing;
using namespace std::chrono_literals;

namespace {

// The "\/" escape inside this text lets the test prove that the replay row keeps the stored header
// text byte for byte, not a re-encoded form. Host names a host other than the local service, and
// the stored X-Forwarded-By is one the replay must replace.
const QString kStoredHeaders = QStringLiteral(
    R"({"Content-Type":"application\/json","Host":"shop.example.com","X-Forwarded-By":"someone","X-Shop-Hmac":"abc=="})");
const QString kStoredBody = QStringLiteral(R"({"type":"order.created","id":7})");

// One incoming app whose local URL is `localUrl`, with one captured payload.
struct ReplayFixture
{
    // The environment owns the temporary data folder and the database that velquist-mcp opens;
    // both go away with the fixture.
    McpEnvironment environment;
    qint64 appId = 0;
    qint64 payloadId = 0;

    // Inserts the app first and then one payload for it. An empty optional gives the app no local
    // URL; the headers and method can be overridden for rows that need odd values.
    explicit ReplayFixture(std::optional<QString> localUrl, WebhookApp::AppType type = WebhookApp::AppType::incoming,
                           QString headers = kStoredHeaders, QString method = QStringLiteral("POST"))
    {
        // The refusal messages below quote the app as 'hooks'.
        WebhookApp app = AppBuilder("hooks")
                             .name("HOOKS")
                             .type(type)
                             .createdAt(utc("2025-01-01 00:00:00"))
                             .localUrl(std::move(localUrl));
        app.isForwardingEnabled = false; // replays go out whatever forwarding says
        appId = environment.database().insertApp(app);
        // The original payload carries status 200, so a replay row's own status shows it was
        // written fresh.
        Payload payload = PayloadBuilder(appId, utc("2025-03-01 10:00:00")).body(kStoredBody).forwardStatus(200);
        payload.method = std::move(method);
        payload.headers = std::move(headers);
        payload.eventType = QStringLiteral("order.created");
        payloadId = environment.database().insertPayload(payload);
    }

    // Dereferences without a check, so callers pass only ids that exist.
    Payload row(qint64 id) { return *environment.database().payload(id); }
    // Counts rows across all apps. The fixture starts with 1, so a count still at 1 proves no
    // replay row was written.
    qint64 payloadCount()
    {
        return environment.database().writer().read([](Connection &db) {
            Statement count = db.statement("SELECT count(*) FROM payload");
            count.step();
            return count.int64(0);
        });
    }
};

} // namespace

class TestMcpReplay : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The lowercase method "patch" must go out and be stored exactly as given, and the request
    // target keeps its query string.
    void replaySendsTheStoredRequest()
    {
        LocalHttpService service;
        service.setResponse(CannedResponse::reply(201, "done").withHeader("X-Reply", "yes"));
        ReplayFixture fixture(service.url("/hook?x=1").toString(), WebhookApp::AppType::incoming, kStoredHeaders,
                              QStringLiteral("patch"));
        McpSession session(fixture.environment);

        const QJsonObject result = session.callTool("replay_payload", {{"payload_id", fixture.payloadId}});
        QVERIFY2(!result.contains("isError"), qPrintable(resultText(result)));
        const QJsonObject outcome = resultValue(result).toObject();
        // The new row's id is not known in advance. It is read from the outcome and put back into
        // the expected object, so the whole-object compare also rules out extra keys.
        const qint64 replayId = outcome["replayPayloadId"].toInteger();
        QCOMPARE(outcome,
                 (QJsonObject{{"replayPayloadId", replayId}, {"forwardStatus", 201}, {"responseBody", "done"}}));

        QCOMPARE(service.requestCount(), 1);
        const RecordedRequest request = service.requests().first();
        QCOMPARE(request.method, QByteArray("patch"));
        QCOMPARE(request.target, QByteArray("/hook?x=1"));
        QCOMPARE(request.body, kStoredBody.toUtf8());
        // Stored headers go out unchanged, "Host" included; ours replaces a
        // stored X-Forwarded-By, and the User-Agent of every road stands in
        // for a missing one. Nothing else is added.
        QList<QByteArray> lines = request.rawHeaderLines;
        // Header order on the wire is not checked, so the lines are sorted before the exact
        // compare. Content-Length is the UTF-8 byte size of the stored body.
        std::sort(lines.begin(), lines.end());
        QCOMPARE(lines,
                 (QList<QByteArray>{"Content-Length: " + QByteArray::number(kStoredBody.toUtf8().size()),
                                    "Content-Type: application/json", "Host: shop.example.com", "User-Agent: Velquist",
                                    "X-Forwarded-By: Velquist-MCP", "X-Shop-Hmac: abc=="}));

        const Payload replay = fixture.row(replayId);
        QCOMPARE(replay.parentId, fixture.payloadId);
        QCOMPARE(replay.appId, fixture.appId);
        QCOMPARE(replay.method, QStringLiteral("patch"));
        QCOMPARE(replay.headers, kStoredHeaders); // the stored text, not re-encoded
        QCOMPARE(replay.body, kStoredBody);
        QCOMPARE(replay.eventType, QStringLiteral("order.created"));
        QCOMPARE(replay.forwardStatus, 201);
        QCOMPARE(replay.forwardResponseBody, QStringLiteral("done"));
        QCOMPARE(replay.parsedForwardResponseHeaders().value("X-Reply"), QStringLiteral("yes"));
        // receivedAt is the time of the replay, not the original 2025 capture time, so it lies
        // within 60 seconds of now.
        QVERIFY(qAbs(replay.receivedAt.secsTo(QDateTime::currentDateTimeUtc())) < 60);
    }

    // A signature covers a leading byte order mark: the stored header value and
    // body go out with theirs, and the replay row keeps it.
    void replayKeepsAByteOrderMark()
    {
        LocalHttpService service;
        // The mark sits inside a JSON string value of the stored header text.
        const QString markedHeaders = QStringLiteral("{\"X-Bom\":\"\uFEFFsig=abc\"}");
        const QString markedBody = QStringLiteral("\uFEFF{\"a\":1}");
        ReplayFixture fixture(service.url("/hook").toString());
        Payload payload = PayloadBuilder(fixture.appId, utc("2025-03-01 10:00:01")).body(markedBody).forwardStatus(200);
        payload.headers = markedHeaders;
        // A second payload is inserted, and the replay targets this id, not fixture.payloadId.
        const qint64 id = fixture.environment.database().insertPayload(payload);
        McpSession session(fixture.environment);

        const QJsonObject result = session.callTool("replay_payload", {{"payload_id", id}});
        QVERIFY2(!result.contains("isError"), qPrintable(resultText(result)));
        QCOMPARE(service.requestCount(), 1);
        const RecordedRequest request = service.requests().first();
        // The mark goes out as the raw UTF-8 bytes EF BB BF at the start of the header value and
        // of the body.
        QCOMPARE(request.header("X-Bom"), QByteArray("\xEF\xBB\xBFsig=abc"));
        QCOMPARE(request.body, QByteArray("\xEF\xBB\xBF{\"a\":1}"));
        const Payload replay = fixture.row(resultValue(result).toObject()["replayPayloadId"].toInteger());
        // Comparing UTF-8 bytes checks the mark itself, which an equal-looking display string
        // could hide.
        QCOMPARE(replay.body.toUtf8(), markedBody.toUtf8());
    }

    // Only a string "body" argument overrides the stored body. An empty string sends an empty body
    // with no event type. A new body takes its event type from its "type" field, and one without
    // that field has none.
    void bodyOverride_data()
    {
        QTest::addColumn<QJsonValue>("body");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<std::optional<QString>>("eventType");

        QTest::newRow("absent: the stored body")
            << QJsonValue(QJsonValue::Undefined) << kStoredBody.toUtf8() << std::optional<QString>("order.created");
        QTest::newRow("a number: the stored body")
            << QJsonValue(5) << kStoredBody.toUtf8() << std::optional<QString>("order.created");
        QTest::newRow("empty text: an empty body") << QJsonValue("") << QByteArray() << std::optional<QString>();
        QTest::newRow("new body: its event type")
            << QJsonValue(R"({"type":"order.refunded"})") << QByteArray(R"({"type":"order.refunded"})")
            << std::optional<QString>("order.refunded");
        QTest::newRow("new body without a type")
            << QJsonValue("plain text") << QByteArray("plain text") << std::optional<QString>();
    }

    void bodyOverride()
    {
        QFETCH(QJsonValue, body);
        QFETCH(QByteArray, sent);
        QFETCH(std::optional<QString>, eventType);

        LocalHttpService service;
        service.setResponse(CannedResponse::reply(200, "ok"));
        ReplayFixture fixture(service.url("/hook").toString());
        McpSession session(fixture.environment);
        QJsonObject arguments{{"payload_id", fixture.payloadId}};
        // An Undefined cell means the key is left out entirely, which differs from passing a value
        // of another type.
        if (!body.isUndefined())
            arguments.insert("body", body);

        const QJsonObject result = session.callTool("replay_payload", arguments);
        QCOMPARE(service.requestCount(), 1);
        QCOMPARE(service.requests().first().body, sent);
        const Payload replay = fixture.row(resultValue(result)["replayPayloadId"].toInteger());
        QCOMPARE(replay.body.toUtf8(), sent);
        QCOMPARE(replay.eventType, eventType);
    }

    // The stored response body is cut to 32768 characters and the returned one to 2000. The
    // returned body is absent when the response had no body or was not UTF-8.
    void responses_data()
    {
        QTest::addColumn<CannedResponse>("response");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("storedBody");
        QTest::addColumn<std::optional<QString>>("returnedBody");

        QTest::newRow("204 without body") << CannedResponse::reply(204) << 204 << QString() << std::optional<QString>();
        QTest::newRow("500 with JSON") << CannedResponse::reply(500, R"({"error":"boom"})") << 500
                                       << QStringLiteral(R"({"error":"boom"})")
                                       << std::optional<QString>(R"({"error":"boom"})");
        // A 40000-character response gives a stored text of 32768 characters and a returned text
        // of 2000 characters.
        const QString large = QString(39990, u'a') + QStringLiteral("0123456789");
        QTest::newRow("40000 characters") << CannedResponse::reply(200, large.toUtf8()) << 200 << large.left(32768)
                                          << std::optional<QString>(large.left(2000));
        // The response is 2500 é characters, which is 5000 UTF-8 bytes. All 2500 are stored, and
        // the returned text holds 2000 characters, about 4000 bytes, where a byte cut would keep
        // only 1000.
        const QString wide = QString(2500, QChar(0x00E9));
        QTest::newRow("cut by characters, not bytes")
            << CannedResponse::reply(200, wide.toUtf8()) << 200 << wide << std::optional<QString>(wide.left(2000));
        // 20000 emoji are 40000 UTF-16 units: all of them are kept.
        const QString emoji = QStringLiteral("\U0001F600").repeated(20000);
        // The 20000 emoji are under 32768 code points, so all are stored. The returned text holds
        // 2000 of them, which is 4000 UTF-16 units.
        QTest::newRow("cut by characters, not UTF-16 units")
            << CannedResponse::reply(200, emoji.toUtf8()) << 200 << emoji
            << std::optional<QString>(QStringLiteral("\U0001F600").repeated(2000));
        // Bytes that are not UTF-8 are stored as empty text, and no responseBody key is returned.
        QTest::newRow("not UTF-8") << CannedResponse::reply(200, QByteArray("\xff\xfe\x00", 3)) << 200 << QString()
                                   << std::optional<QString>();
    }

    void responses()
    {
        QFETCH(CannedResponse, response);
        QFETCH(int, status);
        QFETCH(QString, storedBody);
        QFETCH(std::optional<QString>, returnedBody);

        LocalHttpService service;
        service.setResponse(response);
        ReplayFixture fixture(service.url("/hook").toString());
        McpSession session(fixture.environment);

        const QJsonObject outcome =
            resultValue(session.callTool("replay_payload", {{"payload_id", fixture.payloadId}})).toObject();
        QCOMPARE(outcome["forwardStatus"].toInteger(), status);
        // Checking the key, not just its value, makes sure responseBody is left out when none is
        // expected.
        QCOMPARE(outcome.contains("responseBody"), returnedBody.has_value());
        if (returnedBody)
            QCOMPARE(outcome["responseBody"].toString(), *returnedBody);

        const Payload replay = fixture.row(outcome["replayPayloadId"].toInteger());
        QCOMPARE(replay.forwardStatus, status);
        // An empty response body is stored as empty text, not NULL.
        QCOMPARE(replay.forwardResponseBody, std::optional<QString>(storedBody));
        // Response headers are stored even when the body is empty.
        QVERIFY(replay.forwardResponseHeaders);
    }

    // An empty "body" cell means only that some error text must be present; its exact wording is
    // not checked.
    void sendFailuresAreResults_data()
    {
        QTest::addColumn<QString>("localUrl");
        QTest::addColumn<QString>("body");

        QTest::newRow("URL that does not parse") << "http://exa mple/"
                                                 << "Invalid URL: http://exa mple/";
        // A file URL must yield an error text and never the file's contents.
        QTest::newRow("file URL is never read") << "file:///etc/hostname"
                                                << "Not an HTTP response";
        QTest::newRow("unknown scheme") << "gopher://127.0.0.1:1/" << QString();
        QTest::newRow("nothing listening") << QString() << QString();
    }

    void sendFailuresAreResults()
    {
        QFETCH(QString, localUrl);
        QFETCH(QString, body);
        if (localUrl.isEmpty()) {
            // An empty URL cell is replaced by one pointing at this loopback listener's port;
            // nothing in the test reads from or writes to that listener.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            localUrl = QStringLiteral("http://127.0.0.1:%1/hook").arg(closed.serverPort());
        }
        ReplayFixture fixture(localUrl);
        McpSession session(fixture.environment);

        const QJsonObject result = session.callTool("replay_payload", {{"payload_id", fixture.payloadId}});
        // Send failures are ordinary results with forwardStatus -1 and an error text, not tool
        // errors, and a replay row is still written.
        QVERIFY(!result.contains("isError"));
        const QJsonObject outcome = resultValue(result).toObject();
        QCOMPARE(outcome["forwardStatus"].toInteger(), -1);
        const QString text = outcome["responseBody"].toString();
        QVERIFY(!text.isEmpty());
        if (!body.isEmpty())
            QCOMPARE(text, body);

        const Payload replay = fixture.row(outcome["replayPayloadId"].toInteger());
        QCOMPARE(replay.forwardStatus, -1);
        // The row stores the same error text that the tool returned.
        QCOMPARE(replay.forwardResponseBody, text);
        QCOMPARE(replay.parentId, fixture.payloadId);
    }

    void refusals_data()
    {
        QTest::addColumn<WebhookApp::AppType>("type");
        QTest::addColumn<std::optional<QString>>("localUrl");
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<QString>("message");

        const auto url = std::optional<QString>(QStringLiteral("http://127.0.0.1:9/hook"));
        const auto incoming = WebhookApp::AppType::incoming;
        QTest::newRow("no payload_id") << incoming << url << QJsonObject{{"body", "x"}} << "payload_id is required";
        // A payload_id given as text "1" is rejected like a missing one, so only a JSON number is
        // accepted.
        QTest::newRow("payload_id as text")
            << incoming << url << QJsonObject{{"payload_id", "1"}} << "payload_id is required";
        QTest::newRow("unknown payload") << incoming << url << QJsonObject{{"payload_id", 4242}}
                                         << "Payload not found: 4242";
        QTest::newRow("outgoing app")
            << WebhookApp::AppType::outgoing << url << QJsonObject{}
            << "'hooks' is an outgoing app. Outgoing apps capture traffic from the user's own code, so replay isn't "
               "applicable.";
        QTest::newRow("no local URL") << incoming << std::optional<QString>() << QJsonObject{}
                                      << "No local URL configured for app 'hooks'. Use configure_app to set one.";
        // An empty local URL is refused with the same message as no URL at all.
        QTest::newRow("empty local URL") << incoming << std::optional<QString>(QString()) << QJsonObject{}
                                         << "No local URL configured for app 'hooks'. Use configure_app to set one.";
    }

    void refusals()
    {
        QFETCH(WebhookApp::AppType, type);
        QFETCH(std::optional<QString>, localUrl);
        QFETCH(QJsonObject, arguments);
        QFETCH(QString, message);

        ReplayFixture fixture(localUrl, type);
        // Rows that leave the arguments empty get the fixture's own id. Rows testing a bad or
        // unknown id keep theirs.
        if (arguments.isEmpty())
            arguments.insert("payload_id", fixture.payloadId);
        McpSession session(fixture.environment);
        const QJsonObject result = session.callTool("replay_payload", arguments);
        QVERIFY(isErrorResult(result));
        QCOMPARE(resultText(result), message);
        // A count still at 1 shows that a refusal writes no replay row.
        QCOMPARE(fixture.payloadCount(), 1);
    }

    void replayOfAReplayJoinsTheChain()
    {
        LocalHttpService service;
        service.setResponse(CannedResponse::reply(200, "ok"));
        ReplayFixture fixture(service.url("/hook").toString());
        McpSession session(fixture.environment);

        const qint64 first =
            resultValue(session.callTool("replay_payload", {{"payload_id", fixture.payloadId}}))["replayPayloadId"]
                .toInteger();
        const qint64 second =
            resultValue(session.callTool("replay_payload", {{"payload_id", first}}))["replayPayloadId"].toInteger();
        // A replay of a replay points at the replay it was made from, not at the original payload.
        QCOMPARE(fixture.row(second).parentId, first);

        const QJsonArray chain = resultValue(session.callTool("get_replays", {{"payload_id", second}})).toArray();
        QList<qint64> ids;
        for (const QJsonValue &entry : chain)
            ids << entry["id"].toInteger();
        // get_replays returns the whole chain from the original onward, in order, even when asked
        // with the last id.
        QCOMPARE(ids, (QList<qint64>{fixture.payloadId, first, second}));
    }

    // Stored framing headers and header lines with line breaks can't corrupt the request on the wire.
    void storedHeadersCannotBreakTheFraming()
    {
        LocalHttpService service;
        service.setResponse(CannedResponse::reply(200, "ok"));
        // A Content-Length of 3 and chunked Transfer-Encoding would misframe the body. "X-Split"
        // tries to smuggle an extra header line through CRLF, and "Bad Name" contains a space,
        // which is not allowed in a header name.
        const QString headers = QStringLiteral(
            R"({"Content-Length":"3","Transfer-Encoding":"chunked","X-Split":"a\r\nX-Injected: 1","Bad Name":"x","X-Kept":"yes"})");
        ReplayFixture fixture(service.url("/hook").toString(), WebhookApp::AppType::incoming, headers);
        McpSession session(fixture.environment);

        const QJsonObject result = session.callTool("replay_payload", {{"payload_id", fixture.payloadId}});
        QCOMPARE(resultValue(result)["forwardStatus"].toInteger(), 200);
        QCOMPARE(service.requestCount(), 1);
        const RecordedRequest request = service.requests().first();
        QCOMPARE(request.body, kStoredBody.toUtf8());
        // Exactly one Content-Length is sent, taken from the real body. size() counts UTF-16
        // units, which equals the byte count here because the body is ASCII.
        QCOMPARE(request.headerValues("Content-Length"), QList<QByteArray>{QByteArray::number(kStoredBody.size())});
        QVERIFY(!request.hasHeader("Transfer-Encoding"));
        QVERIFY(!request.hasHeader("X-Injected"));
        // The header carrying a line break is dropped whole rather than cut at the break.
        QVERIFY(!request.hasHeader("X-Split"));
        QCOMPARE(request.header("X-Kept"), QByteArray("yes"));
        // The replay row keeps the header text as stored.
        QCOMPARE(fixture.row(resultValue(result)["replayPayloadId"].toInteger()).headers, headers);
    }

    void busyDatabaseStopsTheReplayBeforeSending()
    {
        LocalHttpService service;
        ReplayFixture fixture(service.url("/hook").toString());
        McpSession session(fixture.environment);

        Connection other = Connection::open(fixture.environment.databasePath(), Connection::OpenMode::readWrite);
        // BEGIN IMMEDIATE takes the write lock on a second connection. The replay must then fail
        // with "database is locked" before anything is sent.
        other.execute("BEGIN IMMEDIATE");
        // The guard rolls back if a check fails early. It is dismissed before the explicit
        // rollback so that the count query afterwards sees an unlocked database.
        auto rollback = qScopeGuard([&] { other.execute("ROLLBACK"); });

        const QJsonObject result = session.callTool("replay_payload", {{"payload_id", fixture.payloadId}});
        QVERIFY(isErrorResult(result));
        QVERIFY2(resultText(result).contains("database is locked"), qPrintable(resultText(result)));
        QCOMPARE(service.requestCount(), 0);
        rollback.dismiss();
        other.execute("ROLLBACK");
        QCOMPARE(fixture.payloadCount(), 1);
    }

    // The whole exchange is bounded, also when the service accepts and then stalls.
    void exchangeLimitEndsASlowSend()
    {
        LocalHttpService service;
        service.setResponse(CannedResponse::reply(200, "late").withDelay(5s));
        // The forwarder is driven directly with a 300 ms limit against a service that delays its
        // reply by 5 s.
        const ReplayForwarder forwarder(300ms);

        QElapsedTimer clock;
        clock.start();
        const ForwardResult result = QCoro::waitFor(
            forwarder.forward("POST", HeaderMap{{"Host", "h"}}, "body", service.url("/slow").toString()));
        QCOMPARE(result.statusCode, -1);
        QCOMPARE(result.responseBody, QStringLiteral("The request timed out."));
        QVERIFY(result.responseHeaders.isEmpty());
        // Finishing in under 4000 ms shows the limit ended the exchange long before the delayed
        // reply.
        QVERIFY(clock.elapsed() < 4000);
        // The service did receive the request, so the time-out struck while waiting for the reply,
        // not before sending.
        QVERIFY(service.waitForRequests(1));
    }

    // The shared exchange rules (tests/net) follow redirects; the stored
    // "Host" goes along while the hops stay on the origin, and stays behind
    // with the credentials when they leave it.
    void redirectsKeepTheStoredHostWithinTheOrigin()
    {
        LocalHttpService other;
        other.setResponse(CannedResponse::reply(200, "other"));
        LocalHttpService service;
        // "/old" answers 308 to "/moved" on the same origin. Every other target answers 307 to the
        // second service's absolute URL, which leaves the origin.
        service.setHandler([&other](const RecordedRequest &request) {
            if (request.target == "/old")
                return CannedResponse::reply(308).withHeader("Location", "/moved");
            return CannedResponse::reply(307).withHeader("Location", other.url("/in").toEncoded());
        });
        const ReplayForwarder forwarder(5s);
        const ForwardResult result =
            QCoro::waitFor(forwarder.forward("POST", HeaderMap{{"Host", "shop.example.com"}, {"Authorization", "t"}},
                                             "body", service.url("/old").toString()));
        QCOMPARE(result.statusCode, 200);
        QCOMPARE(result.responseBody, QStringLiteral("other"));

        // Index 1 is the second request to this service, the "/moved" hop.
        const RecordedRequest moved = service.requests().at(1);
        QCOMPARE(moved.target, QByteArray("/moved"));
        QCOMPARE(moved.header("Host"), QByteArray("shop.example.com"));
        QCOMPARE(moved.header("Authorization"), QByteArray("t"));
        QCOMPARE(moved.header("X-Forwarded-By"), QByteArray("Velquist-MCP"));
        QCOMPARE(other.requestCount(), 1);
        const RecordedRequest elsewhere = other.requests().first();
        // After leaving the origin, Host becomes the second service's own host and port, and
        // Authorization is dropped.
        QCOMPARE(elsewhere.header("Host"), QByteArray("127.0.0.1:") + QByteArray::number(other.port()));
        QVERIFY(!elsewhere.hasHeader("Authorization"));
        QCOMPARE(elsewhere.header("X-Forwarded-By"), QByteArray("Velquist-MCP"));
        // The body is carried over both the 308 and the 307 hop.
        QCOMPARE(elsewhere.body, QByteArray("body"));
    }

    void eachReplayHasItsOwnSession()
    {
        LocalHttpService service;
        service.setResponse(CannedResponse::reply(200, "ok"));
        ReplayFixture fixture(service.url("/hook").toString());
        McpSession session(fixture.environment);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(
                resultValue(session.callTool("replay_payload", {{"payload_id", fixture.payloadId}}))["forwardStatus"]
                    .toInteger(),
                200);
        QCOMPARE(service.requestCount(), 3);
        // Three requests over three connections show that no connection is reused between replays.
        QCOMPARE(service.connectionCount(), 3);
        const McpRun run = session.finish();
        QCOMPARE(run.exitCode, 0);
        // A zero exit code and empty stderr after the three replays show a clean shutdown with no
        // reports.
        QCOMPARE(run.err, QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestMcpReplay)
#include "tst_mcp_replay.moc"
