// SPDX-License-Identifier: MIT
// The exchange rules every sender shares (the desktop forwarder, velquist-mcp's
// replay forwarder, the registration call, the update check): redirects,
// credentials across origins, compression, framing and the response-size
// bound. Each case runs on every way a sender sends: Qt's network access on
// the test thread (the update check) and through a NetworkSession (the
// registration), and libcurl on the test thread (velquist-mcp's replays) and
// through a NetworkSession (the desktop forwarder).

#include "net/curl_session.h"
#include "net/http_exchange.h"
#include "net/later_deleter.h"
#include "net/network_session.h"

#include "support/local_http_service.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QScopeGuard>
#include <QTest>

using namespace velquist;
using namespace velquist::testing;
using namespace std::chrono_literals;

namespace {

// "hello gzip world" as one gzip member.
const QByteArray kGzipped("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\x48\xcd\xc9\xc9\x57\x48\xaf\xca\x2c"
                          "\x50\x28\xcf\x2f\xca\x49\x01\x00\x6b\x7d\xe8\xb7\x10\x00\x00\x00",
                          36);

// Stands for the second service's origin in a "Location" of the table.
constexpr char kOtherOrigin[] = "{other}";

// Holds the outcome of one send: the raw exchange response, the ForwardResult a sender would store
// from it, and the wall time taken, which sharedRules bounds.
struct Sent
{
    net::Response response;
    ForwardResult result;
    qint64 milliseconds = 0;
};

// These are the four sending paths each case runs on. kWays and the names array in nameOf both
// follow this enum's order, so the three must stay aligned.
enum class Way { qtOnThisThread, qtSession, curlOnThisThread, curlSession };
constexpr Way kWays[] = {Way::qtOnThisThread, Way::qtSession, Way::curlOnThisThread, Way::curlSession};

const char *nameOf(Way way)
{
    static const char *const names[] = {"Qt on this thread", "Qt session", "libcurl on this thread", "libcurl session"};
    // Indexes by the enum's integer value, so a new Way needs its name at the same position.
    return names[int(way)];
}

// Runs one exchange and blocks on it with QCoro::waitFor, which runs the test thread's event loop
// until the response is in.
net::Response exchangeOn(Way way, net::OutgoingRequest outgoing, std::chrono::milliseconds limit,
                         net::HostOnRedirect host)
{
    switch (way) {
    case Way::qtOnThisThread: {
        // Each direct path makes a fresh manager or curl session per send, so no connection or
        // state carries over between sends or Ways.
        std::unique_ptr<QNetworkAccessManager, net::LaterDeleter> manager(new QNetworkAccessManager);
        return QCoro::waitFor(net::exchange(*manager, std::move(outgoing), limit, host));
    }
    case Way::qtSession:
        // Makes a temporary NetworkSession per send with the default transport. The libcurl path
        // below names its session and asks for Transport::exactHeaders instead.
        return QCoro::waitFor(NetworkSession().send(std::move(outgoing), limit, host));
    case Way::curlOnThisThread: {
        std::unique_ptr<net::CurlSession, net::LaterDeleter> session(new net::CurlSession);
        return QCoro::waitFor(net::exchange(*session, std::move(outgoing), limit, host));
    }
    case Way::curlSession:
        return QCoro::waitFor(NetworkSession(QStringLiteral("exact"), NetworkSession::Transport::exactHeaders)
                                  .send(std::move(outgoing), limit, host));
    }
    // Every Way returns above. This only marks the end of the switch as unreachable for the
    // compiler.
    Q_UNREACHABLE();
}

// Sends as a sender does: method and body checked, stored headers filtered.
Sent send(Way way, const QByteArray &method, const HeaderMap &stored, const QByteArray &body, const QUrl &target)
{
    // The timer starts before the request is checked, so milliseconds covers the whole send, not
    // only the exchange.
    QElapsedTimer clock;
    clock.start();
    // outgoingRequest yields either an OutgoingRequest or a rejection. Every row uses a method and
    // URL meant to be accepted, and the assert stops the test if one is not.
    auto checked = net::outgoingRequest(QString::fromUtf8(method), target.toString(), QString::fromUtf8(body),
                                        net::locallyAnsweredSchemes());
    Q_ASSERT(std::holds_alternative<net::OutgoingRequest>(checked));
    net::OutgoingRequest outgoing = std::get<net::OutgoingRequest>(std::move(checked));
    // Only headers that forwardableHeaders lets through are set. This is how the framing and
    // credentials rows see their stored headers left behind.
    for (const auto &[name, value] : net::forwardableHeaders(stored))
        outgoing.request.setRawHeader(name, value);

    Sent sent;
    // Uses a 5 second limit and keeps hosts within the origin on redirect. sharedRules demands
    // under 4 seconds, so a send that waits out this limit fails.
    sent.response = exchangeOn(way, std::move(outgoing), 5s, net::HostOnRedirect::keptWithinOrigin);
    // forwardResult turns the response into what a sender stores: the status code or -1, and the
    // body text or an error message.
    sent.result = net::forwardResult(sent.response);
    sent.milliseconds = clock.elapsed();
    return sent;
}

} // namespace

// Registers Transport so that QFETCH can carry it in stoppedSessionAnswersAsCancelled_data.
Q_DECLARE_METATYPE(velquist::NetworkSession::Transport)

class TestHttpExchange : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sharedRules_data()
    {
        // The service answers "/start" with `answer` and every other target
        // with 200 "at <target>". The last request the services saw must
        // have `method` and `body` and carry `present` (name: value) but none
        // of `absent`.
        QTest::addColumn<QByteArray>("method");
        // stored holds the headers kept with the original message; send filters them through
        // forwardableHeaders before use.
        QTest::addColumn<HeaderMap>("stored");
        QTest::addColumn<CannedResponse>("answer");
        // requests is the count the two services saw together, one request per hop.
        QTest::addColumn<int>("requests");
        QTest::addColumn<QByteArray>("lastMethod");
        QTest::addColumn<QByteArray>("lastBody");
        QTest::addColumn<QList<QByteArray>>("present");
        QTest::addColumn<QList<QByteArray>>("absent");
        // status and resultBody are what forwardResult gives, where -1 stands for no HTTP answer
        // at all.
        QTest::addColumn<qint64>("status");
        QTest::addColumn<QString>("resultBody");

        using Names = QList<QByteArray>;
        // Three credential headers and one plain header, so rows can tell which ones survive a hop
        // to another origin.
        const HeaderMap credentials{{"Content-Type", "text/plain"},
                                    {"Authorization", "Bearer t"},
                                    {"Cookie", "c=1"},
                                    {"Proxy-Authorization", "Basic p"},
                                    {"X-Kept", "1"}};
        // Builds a bodyless redirect answer. A location starting with kOtherOrigin is rewritten to
        // the second service in sharedRules.
        const auto to = [](int status, const QByteArray &location) {
            return CannedResponse::reply(status).withHeader("Location", location);
        };
        const Names sameOriginKept{"Authorization: Bearer t", "Cookie: c=1", "X-Kept: 1"};

        // 307 and 308 keep the method, the body and Content-Type, and the second hop still carries
        // every credential within the same origin.
        QTest::newRow("307 keeps method, body and credentials")
            << QByteArray("POST") << credentials << to(307, "/next") << 2 << QByteArray("POST") << QByteArray("b")
            << (sameOriginKept + Names{"Content-Type: text/plain"}) << Names{} << qint64(200) << "at /next";
        QTest::newRow("308 keeps a lower-case method")
            << QByteArray("put") << credentials << to(308, "/next") << 2 << QByteArray("put") << QByteArray("b")
            << sameOriginKept << Names{} << qint64(200) << "at /next";
        // A 302 after POST and a 303 after any method become a GET without a body, so Content-Type
        // must be gone. The 301 row in between keeps PUT.
        QTest::newRow("302 after POST is a GET without body")
            << QByteArray("POST") << credentials << to(302, "/next") << 2 << QByteArray("GET") << QByteArray()
            << sameOriginKept << Names{"Content-Type"} << qint64(200) << "at /next";
        QTest::newRow("301 keeps PUT") << QByteArray("PUT") << credentials << to(301, "/next") << 2 << QByteArray("PUT")
                                       << QByteArray("b") << sameOriginKept << Names{} << qint64(200) << "at /next";
        QTest::newRow("303 is a GET") << QByteArray("PATCH") << credentials << to(303, "/next") << 2
                                      << QByteArray("GET") << QByteArray() << sameOriginKept << Names{"Content-Type"}
                                      << qint64(200) << "at /next";
        // Crossing to the other service drops Authorization, Cookie and Proxy-Authorization but
        // keeps X-Kept, and the followed hop answers "at /in".
        QTest::newRow("307 to another origin drops credentials")
            << QByteArray("POST") << credentials << to(307, QByteArray(kOtherOrigin) + "/in") << 2 << QByteArray("POST")
            << QByteArray("b") << Names{"X-Kept: 1"} << Names{"Authorization", "Cookie", "Proxy-Authorization"}
            << qint64(200) << "at /in";
        // /start redirects to itself. The first request plus 16 followed hops makes 17, after
        // which the sender gives up with -1 and this message.
        QTest::newRow("endless redirects end after 16")
            << QByteArray("GET") << HeaderMap{} << to(302, "/start") << 17 << QByteArray("GET") << QByteArray("b")
            << Names{} << Names{} << qint64(-1) << "Too many HTTP redirects.";
        // Without a Location the 302 is not followed, and its own status and body become the
        // result.
        QTest::newRow("a redirect without a place to go is the result")
            << QByteArray("POST") << HeaderMap{} << CannedResponse::reply(302, "no location") << 1 << QByteArray("POST")
            << QByteArray("b") << Names{} << Names{} << qint64(302) << "no location";
        // A Location with a scheme other than HTTP is not followed either. The 307's empty body is
        // the result and the file is never read.
        QTest::newRow("a redirect to a scheme not HTTP is the result")
            << QByteArray("POST") << HeaderMap{} << to(307, "file:///etc/passwd") << 1 << QByteArray("POST")
            << QByteArray("b") << Names{} << Names{} << qint64(307) << "";
        // A stored "Accept-Encoding" goes out as stored, and the answer is
        // kept as the service sent it: compressed bytes are no UTF-8 text.
        QTest::newRow("a stored Accept-Encoding goes out; the answer stays as sent")
            << QByteArray("POST") << HeaderMap{{"accept-encoding", "gzip"}}
            << CannedResponse::reply(200, kGzipped).withHeader("Content-Encoding", "gzip") << 1 << QByteArray("POST")
            << QByteArray("b") << Names{"accept-encoding: gzip"} << Names{} << qint64(200) << "";
        // The stored message's framing no longer describes the body sent here,
        // and stored text must not add lines to the request.
        QTest::newRow("stored framing and line breaks stay behind")
            << QByteArray("POST")
            << HeaderMap{{"Content-Length", "999"},
                         {"Transfer-Encoding", "chunked"},
                         {"X-Split", "a\r\nX-Injected: 1"},
                         {"Bad Name", "x"},
                         {"X-Kept", "1"}}
            << CannedResponse::reply(200, "ok") << 1 << QByteArray("POST") << QByteArray("b")
            << Names{"Content-Length: 1", "X-Kept: 1"}
            << Names{"Transfer-Encoding", "X-Split", "X-Injected", "Bad Name"} << qint64(200) << "ok";
        // Qt waits for a body after any custom verb, which a HEAD answer never has.
        QTest::newRow("HEAD is answered without waiting")
            << QByteArray("HEAD") << HeaderMap{} << CannedResponse::reply(200, "ignored") << 1 << QByteArray("HEAD")
            << QByteArray() << Names{} << Names{} << qint64(200) << "";
    }

    // Runs every row once per Way against one pair of services. Both services share the handler,
    // so a hop to the other origin is answered the same way.
    void sharedRules()
    {
        QFETCH(QByteArray, method);
        QFETCH(HeaderMap, stored);
        QFETCH(CannedResponse, answer);
        QFETCH(QList<QByteArray>, present);
        QFETCH(QList<QByteArray>, absent);

        // other is created first so that its origin is known when the Location placeholder is
        // replaced.
        LocalHttpService other;
        LocalHttpService service;
        const QByteArray otherOrigin = other.url(QString()).toEncoded();
        // The redirect answers carry Location as their only header, so the first header is taken
        // as the location. An answer without headers gives an empty one.
        const QByteArray location = answer.headers.isEmpty() ? QByteArray() : answer.headers.first().second;
        if (location.startsWith(kOtherOrigin))
            answer.headers.first().second =
                otherOrigin.chopped(otherOrigin.endsWith('/') ? 1 : 0) + location.mid(qstrlen(kOtherOrigin));
        // Only "/start" gets the row's answer. Every later hop gets 200 "at <target>", which is
        // what resultBody checks after a followed redirect.
        const auto handler = [answer](const RecordedRequest &request) {
            if (request.target == "/start")
                return answer;
            return CannedResponse::reply(200, "at " + request.target);
        };
        service.setHandler(handler);
        other.setHandler(handler);

        for (const Way way : kWays) {
            // HEAD is sent without a body; every other method carries "b".
            const QByteArray body = method == "HEAD" ? QByteArray() : QByteArray("b");
            const Sent sent = send(way, method, stored, body, service.url("/start"));
            // The guard reports the Way in use when a check fails, because a failing QTEST returns
            // from the function before any later line runs.
            const auto report = qScopeGuard([way] {
                if (QTest::currentTestFailed())
                    qWarning() << "sent with" << nameOf(way);
            });
            QTEST(sent.result.statusCode, "status");
            QTEST(sent.result.responseBody, "resultBody");
            // The bound sits well under the 5 second limit given in send, so a send that hangs
            // until its limit fails here.
            QVERIFY(sent.milliseconds < 4000);

            // Joining the two lists gives hop order only because every row visits service before
            // any hop to other and never comes back.
            const QList<RecordedRequest> requests = service.requests() + other.requests(); // in hop order
            QTEST(int(requests.size()), "requests");
            const RecordedRequest last = requests.last();
            QTEST(last.method, "lastMethod");
            QTEST(last.body, "lastBody");
            for (const QByteArray &field : std::as_const(present)) {
                // For example, "Cookie: c=1" splits at the colon into "Cookie" and, after skipping
                // ": ", "c=1". The header must then appear exactly once with that value.
                const auto [name, value] = std::pair(field.left(field.indexOf(':')), field.mid(field.indexOf(':') + 2));
                QVERIFY2(last.headerValues(name) == QList<QByteArray>{value}, field.constData());
            }
            for (const QByteArray &name : std::as_const(absent))
                QVERIFY2(!last.hasHeader(name), name.constData());
            // Clearing between Ways keeps each count to the requests of a single send.
            service.clearRequests();
            other.clearRequests();
        }
    }

    // A body longer than the bound is cut there, after a whole UTF-8
    // sequence, and the answer still counts as one.
    void responseBodiesAreBounded()
    {
        // With bound N, N-1 'a's put é's two bytes at N-1 and N, so keeping N bytes would split it
        // and the cut falls back to N-1. The 1000 more bytes push the body past the bound.
        QByteArray body(net::kMaxResponseBytes - 1, 'a');
        body += "\xc3\xa9"; // é across the bound
        body += QByteArray(1000, 'b');
        LocalHttpService service;
        service.setResponse(CannedResponse::reply(201, body).withHeader("X-A", "1"));
        for (const Way way : kWays) {
            const auto report = qScopeGuard([way] {
                if (QTest::currentTestFailed())
                    qWarning() << "sent with" << nameOf(way);
            });
            const Sent sent = send(way, "GET", {}, {}, service.url("/big"));
            // Status 201 and the X-A header still arrive even though the body was cut.
            QCOMPARE(sent.response.statusCode, std::optional(201));
            QCOMPARE(sent.response.body, body.left(net::kMaxResponseBytes - 1));
            QCOMPARE(sent.result.responseHeaders.value("X-A"), QStringLiteral("1"));
            // The size in characters equals N-1 because every kept character is a single-byte 'a'.
            QCOMPARE(sent.result.responseBody.size(), net::kMaxResponseBytes - 1);
        }
        // Exactly at the bound nothing is cut.
        body.truncate(net::kMaxResponseBytes);
        // After truncation the body is exactly N bytes and ends in é's first byte alone. At the
        // bound all N bytes come back, so cutting back to a whole sequence happens only past the
        // bound.
        service.setResponse(CannedResponse::reply(200, body));
        for (const Way way : kWays)
            QCOMPARE(send(way, "GET", {}, {}, service.url("/exact")).response.body, body);
    }

    void stoppedSessionAnswersAsCancelled_data()
    {
        // Runs the case on both NetworkSession transports.
        QTest::addColumn<NetworkSession::Transport>("transport");
        QTest::newRow("Qt") << NetworkSession::Transport::qtNetwork;
        QTest::newRow("libcurl") << NetworkSession::Transport::exactHeaders;
    }

    // A session going away answers what it was sending.
    void stoppedSessionAnswersAsCancelled()
    {
        QFETCH(NetworkSession::Transport, transport);
        LocalHttpService service;
        // The 3 second delay keeps the request open long enough for the session to be stopped
        // mid-flight.
        service.setResponse(CannedResponse::reply(200).withDelay(3s));
        NetworkSession session(QStringLiteral("stopping"), transport);
        net::OutgoingRequest outgoing{QNetworkRequest(service.url("/slow")), "GET", {}};
        // The task is not awaited yet. waitForRequests makes sure the service has the request
        // before stop, so the cancel hits a request in flight.
        auto inFlight = session.send(outgoing, 10s, net::HostOnRedirect::hopHost);
        QVERIFY(service.waitForRequests(1));
        session.stop();
        const net::Response aborted = QCoro::waitFor(std::move(inFlight));
        // No status code means the answer came from the stop, not from the service.
        QVERIFY(!aborted.statusCode);
        QCOMPARE(aborted.error, QNetworkReply::OperationCanceledError);
        // A send after stop is answered as cancelled. The request count still at 1 shows it never
        // reached the service.
        const net::Response later = QCoro::waitFor(session.send(outgoing, 10s, net::HostOnRedirect::hopHost));
        QCOMPARE(later.error, QNetworkReply::OperationCanceledError);
        QCOMPARE(net::forwardResult(later).responseBody, QStringLiteral("The request was cancelled."));
        QCOMPARE(service.requestCount(), 1);
    }
};

QTEST_GUILESS_MAIN(TestHttpExchange)
#include "tst_http_exchange.moc"
