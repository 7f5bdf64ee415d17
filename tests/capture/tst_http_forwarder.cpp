// SPDX-License-Identifier: MIT
#include "capture/http_forwarder.h"

#include "support/local_http_service.h"

#include <QCoroTask>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTest>
#include <QThread>

using namespace velquist;
using namespace velquist::testing;
using namespace std::chrono_literals;

namespace {

// Builds a payload whose headers field holds the JSON text encodeHeaderJSON makes from the map,
// the stored form the forwarder reads back; most tests pass an empty map so only the forwarder's
// own fields go out.
Payload payloadWith(QString method, const HeaderMap &headers, QString body)
{
    Payload payload;
    payload.method = std::move(method);
    payload.headers = encodeHeaderJSON(headers);
    payload.body = std::move(body);
    return payload;
}

// QCoro::waitFor runs an event loop until the forward's task completes, so a plain test slot can
// compare the ForwardResult directly.
ForwardResult forwardNow(HTTPForwarder &forwarder, const Payload &payload, const QString &target)
{
    return QCoro::waitFor(forwarder.forward(payload, target));
}

// Sorts a copy taken by value, so two lists of header lines compare equal whatever order the
// forwarder wrote them in.
QList<QByteArray> sorted(QList<QByteArray> lines)
{
    std::sort(lines.begin(), lines.end());
    return lines;
}

} // namespace

// Each slot builds its own LocalHttpService and HTTPForwarder, so no connection, cookie or handler
// carries from one row or slot to the next; each _data slot feeds rows to the slot of the same
// name.
class TestHTTPForwarder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // In the first row the captured Content-Length 999 becomes 7, the byte length of {"a":1}, the
    // mixed-case hOsT value moves to X-Forwarded-Host, and the captured X-Forwarded-By is replaced
    // rather than kept twice.
    void sendsExactlyTheCapturedFields_data()
    {
        QTest::addColumn<QString>("headerJson"); // as stored
        QTest::addColumn<QString>("body");
        QTest::addColumn<QList<QByteArray>>("lines"); // every header line the service gets, in any order

        // The captured fields go out as they came, the sender's negotiation
        // fields and an empty value included; the forwarder's own are "Host"
        // (the captured one moves to X-Forwarded-Host), X-Forwarded-By and the
        // body's length in place of the captured one. Nothing else.
        QTest::newRow("a captured webhook") << encodeHeaderJSON(HeaderMap{{"hOsT", "hooks.example.com"},
                                                                          {"X-Forwarded-By", "someone-else"},
                                                                          {"Content-Type", "application/json"},
                                                                          {"User-Agent", "Stripe/1.0"},
                                                                          {"x-signature", "t=1,v1=abc"},
                                                                          {"Accept", "*/*; q=0.5"},
                                                                          {"Accept-Encoding", "gzip, br"},
                                                                          {"Accept-Language", "de-CH"},
                                                                          {"Connection", "keep-alive"},
                                                                          {"Content-Length", "999"},
                                                                          {"X-Empty", ""}})
                                            << "{\"a\":1}"
                                            << QList<QByteArray>{"Accept: */*; q=0.5",
                                                                 "Accept-Encoding: gzip, br",
                                                                 "Accept-Language: de-CH",
                                                                 "Connection: keep-alive",
                                                                 "Content-Length: 7",
                                                                 "Content-Type: application/json",
                                                                 "Host: localhost",
                                                                 "User-Agent: Stripe/1.0",
                                                                 "X-Empty:",
                                                                 "X-Forwarded-By: Velquist",
                                                                 "X-Forwarded-Host: hooks.example.com",
                                                                 "x-signature: t=1,v1=abc"};
        // Nothing captured to copy: the forwarder's fields, and the User-Agent
        // every road sends when none was captured.
        QTest::newRow("stored headers that do not decode")
            << "not json" << QString()
            << QList<QByteArray>{"Content-Length: 0", "Host: localhost", "User-Agent: Velquist",
                                 "X-Forwarded-By: Velquist"};
    }

    void sendsExactlyTheCapturedFields()
    {
        QFETCH(QString, headerJson);
        QFETCH(QString, body);
        QFETCH(QList<QByteArray>, lines);
        LocalHttpService service;
        HTTPForwarder forwarder;
        // The method is given in lower case and compared the same way below, so the forwarder must
        // not upper-case it.
        Payload payload = payloadWith("post", {}, body);
        // Overwrites the encoded headers after payloadWith so the stored text, even text that is
        // not JSON, reaches the forwarder as is.
        payload.headers = headerJson;
        // A target on "localhost" with a port: the Host field carries the name alone.
        const QString target = QStringLiteral("http://localhost:%1/hook?x=1").arg(service.port());

        // The service has no canned response set here; the test expects 200 from it.
        QCOMPARE(forwardNow(forwarder, payload, target).statusCode, 200);

        QCOMPARE(service.requestCount(), 1);
        // The query string ?x=1 must survive into the request target, and the method arrives
        // exactly as stored.
        const RecordedRequest request = service.requests().first();
        QCOMPARE(request.method, "post");
        QCOMPARE(request.target, "/hook?x=1");
        QCOMPARE(request.version, "HTTP/1.1");
        // Sorting both sides turns this into a set-like check that still fails on a missing, extra
        // or duplicated line.
        QCOMPARE(sorted(request.rawHeaderLines), sorted(lines));
        QCOMPARE(request.body, body.toUtf8());
    }

    void sendsMethodVerbatimWithBody_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QByteArray>("expectedBody");

        // Rows cover a lower-case method, a body on GET, an empty body, and tokens outside the
        // common verbs; each must go out unchanged.
        QTest::newRow("lower-case post") << "post"
                                         << "a=1" << QByteArray("a=1");
        QTest::newRow("GET with a body") << "GET"
                                         << "{\"q\":true}" << QByteArray("{\"q\":true}");
        QTest::newRow("empty body") << "PUT"
                                    << "" << QByteArray();
        QTest::newRow("unusual token") << "M-SEARCH"
                                       << "x" << QByteArray("x");
        QTest::newRow("WebDAV verb") << "PROPFIND"
                                     << "<d/>" << QByteArray("<d/>");
        // The QString body goes out as UTF-8, so the expected bytes are the UTF-8 encoding, longer
        // than the character count.
        QTest::newRow("multi-byte body") << "PATCH"
                                         << "grüße ✓" << QString("grüße ✓").toUtf8();
        // A HEAD answer has no body, so Qt must be told it is one.
        QTest::newRow("HEAD") << "HEAD"
                              << "" << QByteArray();
    }

    void sendsMethodVerbatimWithBody()
    {
        QFETCH(QString, method);
        QFETCH(QString, body);
        QFETCH(QByteArray, expectedBody);
        LocalHttpService service;
        service.setResponse(CannedResponse::reply(200, "answer"));
        // A 2 s bound keeps a row that never gets an answer from stalling the run.
        HTTPForwarder forwarder(2s);

        const ForwardResult result = forwardNow(forwarder, payloadWith(method, {}, body), service.url().toString());

        QCOMPARE(result.statusCode, 200);
        // For HEAD the answer carries no body, so the result body is empty even though the service
        // returns "answer".
        QCOMPARE(result.responseBody, method == "HEAD" ? QString() : QString("answer"));
        const RecordedRequest request = service.requests().first();
        QCOMPARE(request.method, method.toUtf8());
        QCOMPARE(request.body, expectedBody);
        // Content-Length is checked only when a body is expected, so the empty PUT must still
        // announce 0.
        if (method != "HEAD")
            QCOMPARE(request.header("Content-Length"), QByteArray::number(expectedBody.size()));
    }

    // The headers column lists every response field the result keeps; Content-Length comes from
    // the service's reply, e.g. "nope" is 4 bytes.
    void reportsEveryHttpAnswerAsAResult_data()
    {
        QTest::addColumn<CannedResponse>("response");
        QTest::addColumn<qint64>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<HeaderMap>("headers");

        QTest::newRow("500 with JSON")
            << CannedResponse::reply(500, "{\"error\":\"boom\"}").withHeader("Content-Type", "application/json")
            << qint64(500) << "{\"error\":\"boom\"}"
            << HeaderMap{{"Content-Type", "application/json"}, {"Content-Length", "16"}};
        QTest::newRow("404") << CannedResponse::reply(404, "nope") << qint64(404) << "nope"
                             << HeaderMap{{"Content-Length", "4"}};
        // A 401 comes back as a result like any other answer; no second request with credentials
        // is made.
        QTest::newRow("401 challenge is not answered")
            << CannedResponse::reply(401, "who?").withHeader("WWW-Authenticate", "Basic realm=\"hooks\"") << qint64(401)
            << "who?" << HeaderMap{{"WWW-Authenticate", "Basic realm=\"hooks\""}, {"Content-Length", "4"}};
        // A body that is not valid UTF-8 yields an empty responseBody while status and headers
        // still come through.
        QTest::newRow("body not UTF-8")
            << CannedResponse::reply(201, QByteArray("ok \xff\xfe", 5)).withHeader("X-Id", "7") << qint64(201) << ""
            << HeaderMap{{"X-Id", "7"}, {"Content-Length", "5"}};
        // Only the field whose value is not UTF-8 is dropped; X-Id beside it is kept.
        QTest::newRow("header value not UTF-8 left out")
            << CannedResponse::reply(200, "ok").withHeader("X-Raw", "\xff\xfe").withHeader("X-Id", "7") << qint64(200)
            << "ok" << HeaderMap{{"X-Id", "7"}, {"Content-Length", "2"}};
        // "héllo ✓" is 10 bytes: h, l, l, o and the space take one each, é takes two and ✓ three.
        QTest::newRow("multi-byte UTF-8") << CannedResponse::reply(200, QString("héllo ✓").toUtf8()) << qint64(200)
                                          << "héllo ✓" << HeaderMap{{"Content-Length", "10"}};
        // A raw 204 with no header fields gives an empty map, not one with a Content-Length.
        QTest::newRow("no header fields")
            << CannedResponse::verbatim("HTTP/1.1 204 No Content\r\n\r\n") << qint64(204) << "" << HeaderMap{};
        QTest::newRow("unusual status") << CannedResponse::reply(299, "odd") << qint64(299) << "odd"
                                        << HeaderMap{{"Content-Length", "3"}};
    }

    // Non-2xx answers are results with their status, body and headers; only transport or input
    // failures use -1 below.
    void reportsEveryHttpAnswerAsAResult()
    {
        QFETCH(CannedResponse, response);
        LocalHttpService service;
        service.setResponse(response);
        HTTPForwarder forwarder(5s);

        const ForwardResult result = forwardNow(forwarder, payloadWith("POST", {}, "x"), service.url().toString());

        QTEST(result.statusCode, "status");
        QTEST(result.responseBody, "body");
        QTEST(result.responseHeaders, "headers");
    }

    // The shared exchange rules (tests/net) follow the redirect; every hop
    // carries the forwarder's own fields: its marker, and the hop's host.
    void redirectHopsCarryTheForwardersFields()
    {
        LocalHttpService service;
        const QString elsewhere = QStringLiteral("http://localhost:%1/new").arg(service.port());
        // The handler answers /old with a 307 to an absolute URL on the same service, so the hop
        // lands at index 1 of the recorded requests.
        service.setHandler([elsewhere](const RecordedRequest &request) {
            if (request.target == "/old")
                return CannedResponse::reply(307).withHeader("Location", elsewhere.toUtf8());
            return CannedResponse::reply(200, "moved here");
        });
        HTTPForwarder forwarder(5s);
        // Authorization must be stripped on the hop, the captured X-Forwarded-By replaced by the
        // forwarder's marker, and X-Kept carried over.
        const HeaderMap captured{{"Authorization", "Bearer t"}, {"X-Forwarded-By", "someone"}, {"X-Kept", "1"}};

        const ForwardResult result =
            forwardNow(forwarder, payloadWith("POST", captured, "x"), service.url("/old").toString());
        QCOMPARE(result.statusCode, 200);
        QCOMPARE(result.responseBody, "moved here");

        // A 307 keeps method and body, so the hop must still carry body "x".
        const RecordedRequest next = service.requests().at(1);
        QCOMPARE(next.target, "/new");
        QCOMPARE(next.header("Host"), "localhost");
        QCOMPARE(next.header("X-Forwarded-By"), "Velquist");
        QVERIFY(!next.hasHeader("Authorization"));
        QCOMPARE(next.header("X-Kept"), "1");
        QCOMPARE(next.body, "x");
    }

    // Each target fails URL parsing, e.g. port 70000 is above the 65535 limit for a TCP port.
    void rejectsTargetsThatDoNotParse_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("empty") << "";
        QTest::newRow("space in host") << "http://local host:3000/hook";
        QTest::newRow("unclosed IPv6") << "http://[::1:3000/";
        QTest::newRow("bad port") << "http://localhost:70000/";
    }

    void rejectsTargetsThatDoNotParse()
    {
        QFETCH(QString, target);
        HTTPForwarder forwarder;

        const ForwardResult result = forwardNow(forwarder, payloadWith("POST", {}, "x"), target);

        // The failure message echoes the target text after "Invalid URL: ", and no headers are
        // reported.
        QCOMPARE(result.statusCode, -1);
        QCOMPARE(result.responseBody, "Invalid URL: " + target);
        QVERIFY(result.responseHeaders.isEmpty());
    }

    void reportsTransportFailures_data()
    {
        // The word "service" in a row is replaced by the local service's URL when the test runs.
        QTest::addColumn<QString>("target"); // "service" points at the local service
        QTest::addColumn<CannedResponse>("response");
        QTest::addColumn<QString>("description");

        QTest::newRow("closed without answer")
            << "service" << CannedResponse::closeWithoutReply() << "Connection closed";
        // The 10 s delay is far past the forwarder's 500 ms bound, so the timeout message is what
        // comes back.
        QTest::newRow("slower than the bound")
            << "service" << CannedResponse::reply(200, "late").withDelay(10s) << "The request timed out.";
        // Without "//", "localhost" parses as the scheme, which the forwarder reports as an
        // unknown protocol.
        QTest::newRow("unknown scheme") << "localhost:3000" << CannedResponse() << "Protocol \"localhost\" is unknown";
        // A data: URL is answered without any network exchange, so there is no HTTP status to
        // report.
        QTest::newRow("answered locally, not over HTTP")
            << "data:text/plain,hello" << CannedResponse() << "Not an HTTP response";
    }

    void reportsTransportFailures()
    {
        QFETCH(QString, target);
        QFETCH(CannedResponse, response);
        LocalHttpService service;
        service.setResponse(response);
        // The short bound keeps the timeout row quick.
        HTTPForwarder forwarder(500ms);

        const ForwardResult result = forwardNow(forwarder, payloadWith("POST", {}, "x"),
                                                target == "service" ? service.url().toString() : target);

        QCOMPARE(result.statusCode, -1);
        QTEST(result.responseBody, "description");
        QVERIFY(result.responseHeaders.isEmpty());
    }

    void reportsARefusedConnection()
    {
        // Listens on port 0 to get a free port, then closes the server at the end of the block so
        // nothing listens there and the connection is refused.
        quint16 port = 0;
        {
            QTcpServer reserve;
            QVERIFY(reserve.listen(QHostAddress::LocalHost, 0));
            port = reserve.serverPort();
        }
        HTTPForwarder forwarder;

        const ForwardResult result =
            forwardNow(forwarder, payloadWith("POST", {}, "x"), QStringLiteral("http://127.0.0.1:%1/").arg(port));

        QCOMPARE(result.statusCode, -1);
        QCOMPARE(result.responseBody, "Connection refused");
    }

    // Outside text must not be able to add lines to the request (stored
    // headers: the shared rules in tests/net).
    void neverLetsACapturedMethodReshapeTheRequest()
    {
        LocalHttpService service;
        HTTPForwarder forwarder(2s);

        // A method holding CRLF and a second request line is rejected before any connection opens:
        // the service sees no request at all.
        const ForwardResult smuggled = forwardNow(
            forwarder, payloadWith("GET /admin HTTP/1.1\r\nX-A: 1\r\n\r\nPOST", {}, "x"), service.url().toString());
        QCOMPARE(smuggled.statusCode, -1);
        QCOMPARE(smuggled.responseBody, "Invalid HTTP method: GET /admin HTTP/1.1\r\nX-A: 1\r\n\r\nPOST");
        QCOMPARE(service.requestCount(), 0);
    }

    // The first answer sets a cookie; the second request must carry no Cookie field, so the
    // forwarder keeps no cookie jar between forwards. The results themselves are not checked.
    void keepsNoCookiesBetweenForwards()
    {
        LocalHttpService service;
        service.setResponse(CannedResponse::reply(200).withHeader("Set-Cookie", "session=abc; Path=/"));
        HTTPForwarder forwarder;

        forwardNow(forwarder, payloadWith("POST", {}, "1"), service.url().toString());
        forwardNow(forwarder, payloadWith("POST", {}, "2"), service.url().toString());

        QCOMPARE(service.requestCount(), 2);
        QVERIFY(!service.requests().at(1).hasHeader("Cookie"));
    }

    // Awaited on a worker thread, the forward resumes there; many run at once.
    void servesManyCallersOnTheirOwnThreads()
    {
        LocalHttpService service;
        // The 20 ms delay keeps many of the 40 exchanges in flight at the same time.
        service.setResponse(CannedResponse::reply(200, "ok").withDelay(20ms));
        HTTPForwarder forwarder;
        QThread worker;
        worker.start();
        // The guard stops and joins the worker on every way out of the slot, including a failed
        // QCOMPARE that returns early.
        auto stop = qScopeGuard([&] {
            worker.quit();
            worker.wait();
        });

        constexpr int kCount = 40;
        std::atomic_int finished = 0;
        std::atomic_int resumedElsewhere = 0;
        std::atomic_int failed = 0;
        // Moving the context to the worker makes each invokeMethod below run its lambda on that
        // thread.
        QObject context;
        context.moveToThread(&worker);
        for (int i = 0; i < kCount; ++i) {
            QMetaObject::invokeMethod(&context, [&, i] {
                // Everything the coroutine needs arrives as parameters, which C++ copies into the
                // coroutine frame; captures would live in the temporary lambda object, gone after
                // the first suspension.
                [](HTTPForwarder &forwarder, QString target, int i, std::atomic_int &finished,
                   std::atomic_int &resumedElsewhere, std::atomic_int &failed) -> QCoro::Task<> {
                    QThread *const thread = QThread::currentThread();
                    const ForwardResult result =
                        co_await forwarder.forward(payloadWith("POST", {}, QString::number(i)), target);
                    // Compares the thread after resuming with the one the forward started on; any
                    // difference is counted.
                    if (QThread::currentThread() != thread)
                        ++resumedElsewhere;
                    if (result.statusCode != 200 || result.responseBody != "ok")
                        ++failed;
                    ++finished;
                }(forwarder, service.url().toString(), i, finished, resumedElsewhere, failed);
            });
        }

        // QTRY_COMPARE_WITH_TIMEOUT keeps processing main-thread events for up to 20 s until all
        // 40 coroutines finished.
        QTRY_COMPARE_WITH_TIMEOUT(finished.load(), kCount, 20000);
        QCOMPARE(resumedElsewhere.load(), 0);
        QCOMPARE(failed.load(), 0);
        QCOMPARE(service.requestCount(), kCount);
    }

    // A forwarder destroyed with exchanges in flight answers each of them.
    void answersExchangesInFlightWhenDestroyed_data()
    {
        QTest::addColumn<CannedResponse>("response");
        // The first row never answers in time; the second sends a 302 head declaring 100 body
        // bytes but only 4 follow, so the redirect is never complete.
        QTest::newRow("no answer yet") << CannedResponse::reply(200).withDelay(10s);
        // A redirect whose body is still coming is not followed on the way out.
        QTest::newRow("redirect still arriving")
            << CannedResponse::verbatim("HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 100\r\n\r\npart");
    }

    void answersExchangesInFlightWhenDestroyed()
    {
        QFETCH(CannedResponse, response);
        LocalHttpService service;
        // Requests to /other get a 204 so a second exchange can run beside the pending one.
        service.setHandler([response](const RecordedRequest &request) {
            return request.target == "/other" ? CannedResponse::reply(204) : response;
        });
        // Held by unique_ptr so it can be destroyed while the first exchange is still pending.
        auto forwarder = std::make_unique<HTTPForwarder>();
        std::optional<ForwardResult> result;
        // The coroutine starts and suspends at forward; result stays empty until the forwarder
        // resumes it.
        auto task = [](HTTPForwarder &forwarder, QString target,
                       std::optional<ForwardResult> &result) -> QCoro::Task<> {
            result = co_await forwarder.forward(payloadWith("POST", {}, "x"), target);
        }(*forwarder, service.url().toString(), result);
        QVERIFY(service.waitForRequests(1));
        // Only the redirect row has no delay: once its head has been sent, a second synchronous
        // forward on the same forwarder runs an event loop that also reads that head.
        if (response.delay.count() == 0) {
            // The head is on the wire before a second exchange starts: once
            // that one is back, the forwarder's event loop has read the head.
            QVERIFY(service.waitForAnswers(1));
            const QString other = service.url(QStringLiteral("/other")).toString();
            QCOMPARE(forwardNow(*forwarder, payloadWith("POST", {}, "y"), other).statusCode, 204);
            // The head alone must not complete the first exchange, since its body is still short.
            QVERIFY(!result.has_value());
        }

        // Destroying the forwarder must resume the pending exchange rather than leave the
        // coroutine suspended forever.
        forwarder.reset();

        QTRY_VERIFY(result.has_value());
        // The result is a failure with -1, and no request reached /next, so the partial redirect
        // was not followed.
        QCOMPARE(result->statusCode, -1);
        for (const RecordedRequest &request : service.requests())
            QVERIFY(request.target != "/next");
    }
};

// Creates a QCoreApplication without GUI and runs every private slot, each _data row in turn.
QTEST_GUILESS_MAIN(TestHTTPForwarder)
#include "tst_http_forwarder.moc"
