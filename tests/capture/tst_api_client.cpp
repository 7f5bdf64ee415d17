// SPDX-License-Identifier: MIT
#include "capture/api_client.h"
#include "capture/service_endpoints.h"

#include "support/fake_service_api.h"
#include "support/isolated_home.h"

#include <QJsonDocument>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTest>

#include <variant>

using namespace velquist;
using namespace velquist::testing;
using namespace std::chrono_literals;

namespace {

// What a registration call ended with.
using Outcome = std::variant<AppRegistrationResponse, APIError, JSONCodingError, TransportError>;

// Awaits the registration and stores its response, or an APIError, JSONCodingError or
// TransportError it threw, in *into. *into stays empty until the call ends, so a caller can poll
// it, as callsRunSideBySideAndOutliveTheirClient does; the optional it points at must outlive the
// coroutine.
QCoro::Task<> capture(QCoro::Task<AppRegistrationResponse> task, std::optional<Outcome> *into)
{
    try {
        // The task is moved into the coroutine, so it is owned here and runs on even if the caller
        // never awaits capture() itself.
        into->emplace(co_await std::move(task));
    } catch (const APIError &error) {
        into->emplace(error);
    } catch (const JSONCodingError &error) {
        into->emplace(error);
    } catch (const TransportError &error) {
        into->emplace(error);
    }
}

// Runs the event loop until the call ends (the client's own time-out bounds it).
Outcome await(QCoro::Task<AppRegistrationResponse> task)
{
    std::optional<Outcome> outcome;
    // waitFor runs the event loop until capture() has finished, which fills outcome on each of the
    // paths it catches.
    QCoro::waitFor(capture(std::move(task), &outcome));
    Q_ASSERT(outcome);
    return *outcome;
}

// A function-local static, so session() can create it lazily and the post routine can reach it
// again to reset it.
std::unique_ptr<NetworkSession> &sessionSlot()
{
    static std::unique_ptr<NetworkSession> session;
    return session;
}

// The test's one session; it stops with the application object.
NetworkSession &session()
{
    // Created on first use only; the slot is non-null afterwards, so the post routine is
    // registered once.
    std::unique_ptr<NetworkSession> &slot = sessionSlot();
    if (!slot) {
        slot = std::make_unique<NetworkSession>();
        // Qt runs post routines while the application object is destroyed, so the session is
        // destroyed before QCoreApplication and not later, at static destruction.
        qAddPostRoutine([] { sessionSlot().reset(); });
    }
    return *slot;
}

// Registers with fixed arguments: relay "base-1", slug "shop", type "incoming" and token
// "secret-token", which the redirect test checks for. The client is local and is destroyed once
// await() returns.
Outcome registerWith(const QUrl &base, std::chrono::milliseconds timeout = 10s)
{
    APIClient client(session(), base, timeout);
    return await(client.registerApp(QStringLiteral("base-1"), QStringLiteral("shop"), QStringLiteral("incoming"),
                                    QStringLiteral("secret-token")));
}

} // namespace

// Each test starts its own FakeServiceAPI, so recorded requests never carry over between tests or
// data rows.
class TestAPIClient : public QObject
{
    Q_OBJECT

    IsolatedHome m_home;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // Proxy settings from the calling environment must not reach the requests to the local
        // fake service.
        qunsetenv("http_proxy");
        qunsetenv("HTTP_PROXY");
    }

    // The join adds exactly one slash: an empty path and "/" both give "/register-app", and
    // "/api/v1/" gives "/api/v1/register-app", not "//register-app".
    void postsToRegisterAppUnderTheBasePath_data()
    {
        QTest::addColumn<QString>("basePath");
        QTest::addColumn<QByteArray>("target");

        QTest::newRow("no path") << QString() << QByteArray("/register-app");
        QTest::newRow("root") << "/" << QByteArray("/register-app");
        QTest::newRow("path") << "/api/v1" << QByteArray("/api/v1/register-app");
        QTest::newRow("path with trailing slash") << "/api/v1/" << QByteArray("/api/v1/register-app");
    }

    void postsToRegisterAppUnderTheBasePath()
    {
        QFETCH(QString, basePath);
        QFETCH(QByteArray, target);
        FakeServiceAPI api;
        const Outcome outcome = registerWith(api.baseURL(basePath));
        QVERIFY(std::holds_alternative<AppRegistrationResponse>(outcome));
        QCOMPARE(api.registrationCount(), 1);
        QCOMPARE(api.registrations().first().target, target);
    }

    // The path gets "/register-app" while the query stays at the end: "/v2?region=eu" becomes
    // "/v2/register-app?region=eu".
    void registrationURLKeepsTheQuery()
    {
        QCOMPARE(APIClient::registrationURL(QUrl("https://api.example.test/v2?region=eu")).toString(),
                 QString("https://api.example.test/v2/register-app?region=eu"));
        QCOMPARE(APIClient::registrationURL(QUrl("https://api.example.test")).toString(),
                 QString("https://api.example.test/register-app"));
    }

    void sendsMethodHeadersAndCompactBody()
    {
        FakeServiceAPI api;
        APIClient client(session(), api.baseURL("/svc"));
        const Outcome outcome = await(client.registerApp(QStringLiteral("acct/7"), QStringLiteral("my-shop"),
                                                         QStringLiteral("outgoing"), QStringLiteral("tok-123")));
        QVERIFY(std::holds_alternative<AppRegistrationResponse>(outcome));

        QCOMPARE(api.registrationCount(), 1);
        const RegistrationRequest request = api.registrations().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, QByteArray("/svc/register-app"));
        QCOMPARE(request.contentType, QByteArray("application/json"));
        QCOMPARE(request.authorization, QByteArray("Bearer tok-123"));
        // Exactly three members, one for each argument, and nothing else.
        QCOMPARE(request.json.size(), 3);
        QCOMPARE(request.baseRelayId(), QString("acct/7"));
        QCOMPARE(request.appSlug(), QString("my-shop"));
        QCOMPARE(request.appType(), QString("outgoing"));
        // Compact, with "/" written as "\/".
        QVERIFY(!request.body.contains(' ') && !request.body.contains('\n'));
        // The raw body, not the parsed JSON, must show "acct/7" escaped as acct\/7.
        QVERIFY2(request.body.contains(R"("acct\/7")"), request.body.constData());
    }

    void readsTheAnswer_data()
    {
        // (moc misreads "//" inside raw strings, hence the escapes below.)
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // Expected: "ok <relayId> <relayUrl>", "api <status>" with message, or "decoding".
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("message");

        QTest::newRow("201 with further members")
            << 201
            << QByteArray("{\"relay_id\":\"r-1\",\"relay_url\":\"https://h.test/shop\",\"region\":\"eu\",\"n\":3}")
            << "ok r-1 https://h.test/shop" << QString();
        // Member order in the body does not matter: relay_url comes first here.
        QTest::newRow("200") << 200 << QByteArray(R"({"relay_url":"u","relay_id":"i"})") << "ok i u" << QString();
        QTest::newRow("200 without relay_url") << 200 << QByteArray(R"({"relay_id":"r-1"})") << "decoding" << QString();
        QTest::newRow("200 with numeric relay_url")
            << 200 << QByteArray(R"({"relay_id":"r-1","relay_url":42})") << "decoding" << QString();
        QTest::newRow("200 with null relay_id")
            << 200 << QByteArray(R"({"relay_id":null,"relay_url":"u"})") << "decoding" << QString();
        QTest::newRow("200 array") << 200 << QByteArray(R"([{"relay_id":"i","relay_url":"u"}])") << "decoding"
                                   << QString();
        QTest::newRow("200 not JSON") << 200 << QByteArray("registered") << "decoding" << QString();
        QTest::newRow("401 plain text") << 401 << QByteArray("Invalid token") << "api 401"
                                        << "Invalid token";
        // An empty error body gives an empty message, not a placeholder.
        QTest::newRow("500 empty") << 500 << QByteArray() << "api 500"
                                   << "";
        // A body that is not valid UTF-8 gives "Unknown error" as the message.
        QTest::newRow("500 not UTF-8") << 500 << QByteArray("\xff\xfe bad") << "api 500"
                                       << "Unknown error";
        QTest::newRow("204") << 204 << QByteArray() << "api 204"
                             << "";
        // Only 200 and 201 are read as success: 202 with a well-formed answer is still an
        // APIError, whose message is the body as text.
        QTest::newRow("202 with a valid answer")
            << 202 << QByteArray(R"({"relay_id":"i","relay_url":"u"})") << "api 202"
            << R"({"relay_id":"i","relay_url":"u"})";
        QTest::newRow("404 multi-byte") << 404 << QString("nicht gefunden – ✓").toUtf8() << "api 404"
                                        << "nicht gefunden – ✓";
    }

    void readsTheAnswer()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        QFETCH(QString, message);

        FakeServiceAPI api;
        // Every row, the 200 and 201 ones included, is answered with the status and body given;
        // the status alone decides which outcome is expected.
        api.answerAll(FakeServiceAPI::failure(status, body, "application/json"));
        const Outcome outcome = registerWith(api.baseURL());

        const QStringList parts = expected.split(' ');
        if (parts[0] == "ok") {
            QVERIFY(std::holds_alternative<AppRegistrationResponse>(outcome));
            QCOMPARE(std::get<AppRegistrationResponse>(outcome).relayId, parts[1]);
            QCOMPARE(std::get<AppRegistrationResponse>(outcome).relayUrl, parts[2]);
        } else if (parts[0] == "decoding") {
            QVERIFY(std::holds_alternative<JSONCodingError>(outcome));
            const auto &error = std::get<JSONCodingError>(outcome);
            QCOMPARE(error.kind(), JSONCodingError::Kind::decoding);
            // Only the prefix is checked, so the decoder's wording after it may change.
            QVERIFY(QByteArray(error.what()).startsWith("DecodingError(message: \""));
        } else {
            QVERIFY(std::holds_alternative<APIError>(outcome));
            const auto &error = std::get<APIError>(outcome);
            QCOMPARE(error.statusCode(), parts[1].toInt());
            QCOMPARE(error.message(), message);
            // For these rows message() and description() return the same text.
            QCOMPARE(error.description(), message);
        }
    }

    void apiErrorTextForm()
    {
        QCOMPARE(QString::fromUtf8(APIError(401, "Invalid token").what()),
                 QString(R"(APIError(statusCode: 401, message: "Invalid token"))"));
        // A status code of 0 is formatted like any other.
        QCOMPARE(APIError(0, "Invalid response type").textForm(),
                 QString(R"(APIError(statusCode: 0, message: "Invalid response type"))"));
        // Quotes, backslashes and line breaks can't break the log line.
        QCOMPARE(APIError(500, "a \"b\"\\\nc\x01").textForm(),
                 QString("APIError(statusCode: 500, message: \"a \\\"b\\\"\\\\\\nc\\u{1}\")"));
        // description() returns the message unescaped, line break included.
        QCOMPARE(APIError(500, "a\nb").description(), QString("a\nb"));
    }

    void refusedConnectionIsATransportError()
    {
        // Binds an ephemeral port and closes it at once, so the call goes to a port where nothing
        // listens any more.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();

        const Outcome outcome = registerWith(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)));
        QVERIFY(std::holds_alternative<TransportError>(outcome));
        QCOMPARE(std::get<TransportError>(outcome).code(), QNetworkReply::ConnectionRefusedError);
        // what() names the Qt error enum value, not its number.
        QVERIFY(QByteArray(std::get<TransportError>(outcome).what())
                    .startsWith("TransportError(code: ConnectionRefusedError"));
    }

    // A redirect is followed, but the token goes only to the base URL's
    // origin: Qt's own following re-sent it to wherever a 307 pointed.
    void tokenStaysWithTheAPIOrigin_data()
    {
        QTest::addColumn<bool>("toOtherOrigin");
        QTest::addColumn<QByteArray>("authorization");
        QTest::newRow("same origin keeps it") << false << QByteArray("Bearer secret-token");
        QTest::newRow("another origin never gets it") << true << QByteArray();
    }

    void tokenStaysWithTheAPIOrigin()
    {
        QFETCH(bool, toOtherOrigin);
        QFETCH(QByteArray, authorization);
        FakeServiceAPI elsewhere;
        FakeServiceAPI api;
        // The second fake listens on a port of its own and so is another origin; the same path is
        // used either way so that only the origin differs.
        const QUrl next = toOtherOrigin ? elsewhere.baseURL("/v2/register-app") : api.baseURL("/v2/register-app");
        // The first request, to "/v1/register-app", gets a 307 to next; only a request for
        // "/v2/register-app" is answered with success.
        api.setHandler([next](const RegistrationRequest &request) -> CannedResponse {
            if (request.target == "/v2/register-app")
                return FakeServiceAPI::success("moved-id", "moved-url");
            return CannedResponse::reply(307).withHeader("Location", next.toEncoded());
        });

        const Outcome outcome = registerWith(api.baseURL("/v1"));
        QVERIFY(std::holds_alternative<AppRegistrationResponse>(outcome));
        // The first request, to the base URL's origin, carries the token in both rows.
        QCOMPARE(api.registrations().first().authorization, QByteArray("Bearer secret-token"));
        // The followed request is the last one recorded by whichever fake received it.
        const RegistrationRequest moved = (toOtherOrigin ? elsewhere : api).registrations().last();
        QCOMPARE(moved.target, QByteArray("/v2/register-app"));
        QCOMPARE(moved.appSlug(), QStringLiteral("shop")); // a 307 keeps the body
        QCOMPARE(moved.authorization, authorization);
        // One request to the base URL plus one followed redirect: no retries, no second redirect.
        QCOMPARE(api.registrationCount() + elsewhere.registrationCount(), 2);
    }

    void slowAnswerTimesOut()
    {
        FakeServiceAPI api;
        // The 3 s delay is far longer than the 200 ms client time-out, so the time-out must end
        // the call first.
        api.answerAll(FakeServiceAPI::success("i", "u").withDelay(3s));
        const Outcome outcome = registerWith(api.baseURL(), 200ms);
        QVERIFY(std::holds_alternative<TransportError>(outcome));
        QCOMPARE(std::get<TransportError>(outcome).code(), QNetworkReply::TimeoutError);
    }

    void callsRunSideBySideAndOutliveTheirClient()
    {
        FakeServiceAPI api;
        api.setHandler([](const RegistrationRequest &request) {
            // The relay URL "u-" plus the slug shows which answer reached which call.
            return FakeServiceAPI::success(FakeServiceAPI::relayIdFor(request.appSlug()), "u-" + request.appSlug())
                .withDelay(300ms);
        });

        std::optional<Outcome> first;
        std::optional<Outcome> second;
        {
            // Both clients are gone before either answer comes.
            APIClient a(session(), api.baseURL());
            APIClient b(session(), api.baseURL());
            // capture() is not awaited here; the tasks keep running on the shared session after a
            // and b are destroyed at the closing brace.
            capture(a.registerApp("base", "one", "incoming", "t"), &first);
            capture(b.registerApp("base", "two", "outgoing", "t"), &second);
        }
        // Both requests reached the fake before the test waits for the outcomes.
        QVERIFY(api.waitForRegistrations(2));
        // Each answer is delayed 300 ms; 10 s leaves room on a slow machine.
        QTRY_VERIFY_WITH_TIMEOUT(first && second, 10000);
        QVERIFY(std::holds_alternative<AppRegistrationResponse>(*first));
        QVERIFY(std::holds_alternative<AppRegistrationResponse>(*second));
        QCOMPARE(std::get<AppRegistrationResponse>(*first).relayUrl, QString("u-one"));
        QCOMPARE(std::get<AppRegistrationResponse>(*second).relayUrl, QString("u-two"));
    }

    // The API base must be https and the relay base wss, both without a path, and the relay string
    // must not end in "/".
    void builtInEndpointsAreSecureHostsWithoutPath()
    {
        const QUrl api = builtInAPIBaseURL();
        QVERIFY(api.isValid());
        QCOMPARE(api.scheme(), QString("https"));
        QVERIFY(api.path().isEmpty());
        const QUrl relay(builtInRelayWebSocketBaseURL());
        QCOMPARE(relay.scheme(), QString("wss"));
        QVERIFY(relay.path().isEmpty());
        QVERIFY(!builtInRelayWebSocketBaseURL().endsWith('/'));
    }

    void apiBaseURLFromTheEnvironment_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("value");
        QTest::addColumn<QString>("expected"); // empty: the built-in endpoint

        // Unset, empty, unparsable and invalid percent-encoded values all fall back to the
        // built-in endpoint.
        QTest::newRow("unset") << std::optional<QByteArray>() << QString();
        QTest::newRow("empty") << std::optional<QByteArray>("") << QString();
        QTest::newRow("unparsable") << std::optional<QByteArray>("http://exa mple.test/") << QString();
        QTest::newRow("stray percent") << std::optional<QByteArray>("http://h.test/%zz") << QString();
        // A valid URL is used as given, trailing slash included.
        QTest::newRow("with path") << std::optional<QByteArray>("http://127.0.0.1:9/api/") << "http://127.0.0.1:9/api/";
    }

    void apiBaseURLFromTheEnvironment()
    {
        QFETCH(std::optional<QByteArray>, value);
        QFETCH(QString, expected);
        ScopedEnvironmentVariable env("VELQUIST_API_BASE_URL", value);
        // An empty expected string stands for the built-in endpoint.
        QCOMPARE(apiBaseURL(), expected.isEmpty() ? builtInAPIBaseURL() : QUrl(expected));
    }

    // Unlike the API base, the relay base is returned as a string without parsing: any non-empty
    // value, even "not a url", is used, and only unset or empty values fall back.
    void relayBaseFromTheEnvironment_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("value");
        QTest::addColumn<QString>("expected"); // empty: the built-in endpoint

        QTest::newRow("unset") << std::optional<QByteArray>() << QString();
        QTest::newRow("empty") << std::optional<QByteArray>("") << QString();
        QTest::newRow("not a URL, used unchecked") << std::optional<QByteArray>("not a url") << "not a url";
        QTest::newRow("local relay") << std::optional<QByteArray>("ws://127.0.0.1:9") << "ws://127.0.0.1:9";
    }

    void relayBaseFromTheEnvironment()
    {
        QFETCH(std::optional<QByteArray>, value);
        QFETCH(QString, expected);
        ScopedEnvironmentVariable env("VELQUIST_WS_BASE_URL", value);
        QCOMPARE(relayWebSocketBaseURL(), expected.isEmpty() ? builtInRelayWebSocketBaseURL() : expected);
    }
};

// No GUI is needed; the application object's destruction runs the post routine that resets the
// shared session.
QTEST_GUILESS_MAIN(TestAPIClient)
#include "tst_api_client.moc"
