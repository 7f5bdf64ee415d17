// SPDX-License-Identifier: MIT
#include "capture/payload_ingester.h"
#include "capture/relay_account.h"
#include "capture/web_socket_manager.h"
#include "capture/webhook_envelope.h"
#include "core/stored_date.h"
#include "storage/app_database.h"
#include "storage/record_mapping.h"

#include "support/fake_relay.h"
#include "support/isolated_home.h"
#include "support/record_builders.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>

#include <mutex>

using namespace velquist;
using namespace velquist::testing;
using namespace std::chrono_literals;
using State = WebSocketManager::ConnectionState;

namespace {

// Token every Rig authenticates with. refusedHandshakesBackOffUpToThirtySeconds scans every
// captured log line to check it never appears.
constexpr char kToken[] = "tok-3Fq9";

// Reads the stored payloads of the app with this slug in row id order, through the database's
// writer connection.
QList<Payload> payloadsOf(AppDatabase &db, const QString &slug)
{
    return db.writer().read([&](Connection &connection) {
        Statement statement = connection.prepare(
            "SELECT payload.* FROM payload JOIN app ON app.id = payload.appId WHERE app.slug = ? ORDER BY payload.id");
        statement.bindAll(slug);
        return fetchAll(statement, decodePayload);
    });
}

// Builds a POST envelope with two headers. The X-GitHub-Event header is what later shows up as
// eventType "push". The default receivedAt has a millisecond fraction and a zone, which the relay
// rules accept (see receiveTime_data).
WebhookEnvelope envelope(const QString &slug, const QString &body,
                         const QString &receivedAt = "2024-05-01T12:00:00.123Z")
{
    WebhookEnvelope e;
    e.appSlug = slug;
    e.method = QStringLiteral("POST");
    e.headers = {{QStringLiteral("Content-Type"), QStringLiteral("application/json")},
                 {QStringLiteral("X-GitHub-Event"), QStringLiteral("push")}};
    e.body = body;
    e.receivedAt = receivedAt;
    return e;
}

// Every log line of the process while it lives, to check for the token.
class LogCapture
{
public:
    // Clears lines from any earlier capture, turns on debug output for every category except Qt's
    // own, and installs the handler while keeping the previous one.
    LogCapture()
    {
        s_lines.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true\nqt.*.debug=false"));
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    // Puts back the previous handler and the default filter rules, so later tests log as before.
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    // Returns a copy taken under the lock, because the handler may append from another thread at
    // the same time.
    static QStringList lines()
    {
        const std::lock_guard lock(s_mutex);
        return s_lines;
    }

private:
    // Messages can come from any thread, hence the mutex around the append.
    static void handle(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        const std::lock_guard lock(s_mutex);
        s_lines.append(message);
    }
    QtMessageHandler m_previous = nullptr;
    // Static because a Qt message handler is a plain function with no object. Two LogCaptures
    // alive at once would therefore share, and clear, the same lines.
    static inline std::mutex s_mutex;
    static inline QStringList s_lines;
};

} // namespace

// Each test builds a fresh Rig: an account, a local fake relay and the manager under test. The
// database and ingester are shared across tests.
class TestWebSocketManager : public QObject
{
    Q_OBJECT

    // The database and ingester outlive every test, so ingests still in
    // flight when a test ends finish against live objects.
    IsolatedHome m_home;
    std::unique_ptr<AppDatabase> m_db;
    std::unique_ptr<PayloadIngester> m_ingester;
    // Incremented in init, which names the per-test slugs; for example round 3 gives "shop-3" and
    // "billing-3".
    int m_round = 0;
    QString m_shop; // fresh slugs per test: late ingests can't cross tests
    QString m_billing;

    // Member order matters. The account and relay are built before the manager, which takes the
    // account by reference. Destruction runs in reverse, so the manager goes first.
    struct Rig
    {
        RelayAccount account;
        FakeRelay relay;
        WebSocketManager manager;

        Rig(AppDatabase &db, PayloadIngester &ingester, WebSocketManager::Options options)
            : account(QStringLiteral("base"), QString::fromLatin1(kToken)), manager(db, account, ingester, options)
        {
            qputenv("VELQUIST_WS_BASE_URL", relay.baseURL().toUtf8());
        }
    };

    // The first Options field is the back-off unit that every reconnect delay is multiplied by. It
    // defaults to 1 s here.
    std::unique_ptr<Rig> makeRig(std::chrono::milliseconds backoffSecond = 1s)
    {
        return makeRig(WebSocketManager::Options{backoffSecond});
    }
    std::unique_ptr<Rig> makeRig(WebSocketManager::Options options)
    {
        return std::make_unique<Rig>(*m_db, *m_ingester, options);
    }

    void addApp(const QString &slug) { m_db->insertApp(AppBuilder(slug)); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // The database file sits in the isolated home, so no test touches real data.
        m_db = std::make_unique<AppDatabase>(m_home.filePath("velquist.sqlite"));
        m_ingester = std::make_unique<PayloadIngester>(*m_db);
    }

    // Runs before each test and adds two new apps, so a payload ingested late by one test can
    // never be counted by the next.
    void init()
    {
        ++m_round;
        m_shop = QStringLiteral("shop-%1").arg(m_round);
        m_billing = QStringLiteral("billing-%1").arg(m_round);
        addApp(m_shop);
        addApp(m_billing);
    }

    void cleanupTestCase()
    {
        // The last ingests finish before their objects go.
        QTRY_COMPARE(m_ingester->ingestsInFlight(), 0);
        // The ingester goes before the database it was built on.
        m_ingester.reset();
        m_db.reset();
    }

    // A relay that takes the TCP connection and never answers the upgrade
    // (a partition at handshake time): the attempt fails after the bound and
    // the usual back-off and reconnect follow; the slug never shows connected.
    void unansweredUpgradeFailsAndIsRetried()
    {
        // The capture lives for the whole test, so the "no answer to the upgrade" lines checked at
        // the end are collected.
        LogCapture log;
        // Port 0 makes the system pick a free port. The server accepts TCP connections but never
        // sends an upgrade reply.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        // QPointer turns null if an accepted socket is deleted; the check at the end counts a
        // deleted socket as closed.
        QList<QPointer<QTcpSocket>> accepted;
        QObject::connect(&silent, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *socket = silent.nextPendingConnection())
                accepted.append(socket);
        });
        constexpr auto handshakeTimeout = 200ms;
        // Back-off unit of 20 ms and an upgrade bound of 200 ms, so three failed attempts take
        // well under the 10 s allowed below.
        auto rig = makeRig(WebSocketManager::Options{20ms, handshakeTimeout});
        // Overrides the URL set by the Rig, so the manager dials the silent server instead of the
        // fake relay.
        qputenv("VELQUIST_WS_BASE_URL", "ws://127.0.0.1:" + QByteArray::number(silent.serverPort()));
        // Each change of state, with the delay and the time it came at.
        struct Change
        {
            State state;
            double delay;
            std::chrono::steady_clock::time_point at;
        };
        QList<Change> changes;
        // Records the shop's state, its current delay and the time at every state change, to check
        // the order and timing of failures afterwards.
        QObject::connect(&rig->manager, &WebSocketManager::connectionStatesChanged, this, [&] {
            changes.append({rig->manager.connectionStates().value(m_shop), rig->manager.reconnectDelays().value(m_shop),
                            std::chrono::steady_clock::now()});
        });
        const auto failures = [&] {
            QList<Change> out;
            std::copy_if(changes.cbegin(), changes.cend(), std::back_inserter(out),
                         [](const Change &change) { return change.state == State::disconnected; });
            return out;
        };

        const auto start = std::chrono::steady_clock::now();
        rig->manager.connect(m_shop);
        QCOMPARE(rig->manager.connectionStates().value(m_shop), State::connecting);
        QTRY_VERIFY_WITH_TIMEOUT(failures().size() >= 3, 10000);
        // Stops further attempts before the checks, so nothing keeps dialling while they run.
        rig->manager.disconnect(m_shop);

        // Each attempt waits out the bound, then backs off as after any
        // receive error; the slug never shows connected.
        const QList<Change> failed = failures();
        // The first failure can't arrive before the upgrade bound has passed since connect.
        QVERIFY(failed[0].at - start >= handshakeTimeout);
        // Delays count back-off units and double after each failure with no message: 1 becomes 2,
        // then 4, then 8.
        QCOMPARE(failed[0].delay, 2.0);
        QCOMPARE(failed[1].delay, 4.0);
        QCOMPARE(failed[2].delay, 8.0);
        QVERIFY(std::none_of(changes.cbegin(), changes.cend(),
                             [](const Change &change) { return change.state == State::connected; }));
        // Every unanswered connection was closed, and a new one opened for each attempt.
        QVERIFY(accepted.size() >= 3);
        // Each connection is closed by the manager when its attempt times out; none may be left
        // open.
        QTRY_VERIFY(std::all_of(accepted.cbegin(), accepted.cend(), [](const QPointer<QTcpSocket> &socket) {
            return !socket || socket->state() != QAbstractSocket::ConnectedState;
        }));
        // The failure must be logged once per attempt, naming the slug.
        const QStringList lines = LogCapture::lines().filter(QStringLiteral("no answer to the upgrade"));
        QVERIFY2(lines.size() >= 3, qPrintable(lines.join(u'\n')));
        QVERIFY(lines.first().contains(m_shop));
    }

    void messageSizeIsBounded_data()
    {
        QTest::addColumn<qint64>("bound");
        QTest::addColumn<qint64>("size"); // of the whole message
        QTest::addColumn<bool>("taken");

        // The bound is inclusive: a 65536-byte message with a 65536-byte bound is taken, and one
        // byte more is refused.
        QTest::newRow("at the bound") << qint64(64 * 1024) << qint64(64 * 1024) << true;
        QTest::newRow("one frame over the bound") << qint64(64 * 1024) << qint64(64 * 1024 + 1) << false;
        // The relay's frames are each under the bound; together they pass it.
        QTest::newRow("frames under it, message over") << qint64(600 * 1024) << qint64(1024 * 1024) << false;
    }

    // A message over the bound is that message's failure: dropped, logged
    // once, and the socket is handled as after any receive error.
    void messageSizeIsBounded()
    {
        QFETCH(qint64, bound);
        QFETCH(qint64, size);
        QFETCH(bool, taken);
        LogCapture log;
        // A 20 ms unit keeps the reconnect after a refused message short.
        WebSocketManager::Options options{20ms};
        options.maxMessageSize = bound;
        auto rig = makeRig(options);
        rig->manager.connect(m_shop);
        QVERIFY(rig->relay.waitForOpenConnections(1, m_shop));
        QTRY_COMPARE(rig->manager.connectionStates().value(m_shop), State::connected);

        // The empty-body envelope gives the fixed encoding overhead. The body is padded with 'x',
        // one UTF-8 byte each, so the whole message is exactly size bytes. For example, size 65536
        // with a 300-byte overhead gives a 65236-character body.
        const QByteArray frame = envelope(m_shop, QString()).encode();
        const QString body(size - frame.size(), u'x');
        const QByteArray message = envelope(m_shop, body).encode();
        QCOMPARE(message.size(), size);
        QVERIFY(rig->relay.sendText(m_shop, QString::fromUtf8(message)));

        if (taken) {
            QTRY_COMPARE_WITH_TIMEOUT(payloadsOf(*m_db, m_shop).size(), 1, 10000);
            QCOMPARE(payloadsOf(*m_db, m_shop).first().body, body);
            // An accepted message must not cost a reconnect: still one handshake and still
            // connected.
            QCOMPARE(rig->relay.handshakeCount(), 1);
            QCOMPARE(rig->manager.connectionStates().value(m_shop), State::connected);
            return;
        }
        // Past the bound, the client closes with CloseCodeTooMuchData, which the relay records as
        // the close code.
        QVERIFY(rig->relay.waitForClosedConnections(1));
        QCOMPARE(rig->relay.connections().first().clientCloseCode,
                 std::optional<int>(QWebSocketProtocol::CloseCodeTooMuchData));
        // No message came through, so the delay doubled; the socket reconnects.
        QTRY_COMPARE(rig->manager.reconnectDelays().value(m_shop), 2.0);
        // The reconnect after a 1-unit wait makes the second handshake, and a small message on it
        // is stored normally.
        QVERIFY(rig->relay.waitForOpenConnections(1, m_shop));
        QCOMPARE(rig->relay.handshakeCount(), 2);
        QVERIFY(rig->relay.sendText(m_shop, envelope(m_shop, "small").encode()));
        QTRY_COMPARE_WITH_TIMEOUT(payloadsOf(*m_db, m_shop).size(), 1, 10000);
        QCOMPARE(payloadsOf(*m_db, m_shop).first().body, QString("small"));
        // The drop is logged exactly once, and the line names both the slug and the bound.
        const QStringList lines = LogCapture::lines().filter(QStringLiteral("was dropped"));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(m_shop) && lines.first().contains(QString::number(bound)),
                 qPrintable(lines.first()));
    }

    // relayURLText joins the parts without percent-encoding: '+', '/' and the space stay as they
    // are.
    void relayURLIsPlainConcatenation()
    {
        QCOMPARE(WebSocketManager::relayURLText("wss://relay.test", "a+b/c", "my shop"),
                 QString("wss://relay.test/ws?token=a+b/c&app_slug=my shop"));
    }

    void withoutTokenStaysDisconnectedAndTriesAgainLater()
    {
        auto rig = makeRig();
        // With no token, connect() flips the slug to connecting and straight back to disconnected,
        // and opens no socket.
        rig->account.setAuthToken(std::nullopt);
        QSignalSpy states(&rig->manager, &WebSocketManager::connectionStatesChanged);
        rig->manager.connect(m_shop);
        QCOMPARE(rig->manager.connectionStates().value(m_shop), State::disconnected);
        QCOMPARE(states.size(), 2); // connecting, then disconnected
        // No socket and no delay are kept, so nothing retries by itself. The retry below is an
        // explicit connect once the token is back.
        QVERIFY(rig->manager.tasks().isEmpty());
        QVERIFY(rig->manager.reconnectDelays().isEmpty());

        rig->account.setAuthToken(QString::fromLatin1(kToken));
        rig->manager.connect(m_shop);
        QVERIFY(rig->relay.waitForOpenConnections(1, m_shop));
        QCOMPARE(rig->relay.handshakeCount(), 1);
    }

    void unparsableRelayURLStaysDisconnected()
    {
        auto rig = makeRig();
        // A base URL that can't be parsed gives disconnected with no socket, and the next connect
        // with a valid URL works.
        qputenv("VELQUIST_WS_BASE_URL", "not a url");
        rig->manager.connect(m_shop);
        QCOMPARE(rig->manager.connectionStates().value(m_shop), State::disconnected);
        QVERIFY(rig->manager.tasks().isEmpty());

        qputenv("VELQUIST_WS_BASE_URL", rig->relay.baseURL().toUtf8());
        rig->manager.connect(m_shop);
        QVERIFY(rig->relay.waitForOpenConnections(1, m_shop));
    }

    void connectOpensOneSocketWithTokenAndSlug()
    {
        auto rig = makeRig();
        rig->manager.connect(m_shop);
        // Connecting until the relay answers the upgrade.
        QCOMPARE(rig->manager.connectionStates().value(m_shop), State::connecting);
        // A fresh connect starts the delay at 1 unit.
        QCOMPARE(rig->manager.reconnectDelays().value(m_shop), 1.0);
        QVERIFY(rig->manager.tasks().value(m_shop));
        QVERIFY(rig->relay.waitForOpenConnections(1, m_shop));
        QTRY_COMPARE(rig->manager.connectionStates().value(m_shop), State::connected);

        const RelayHandshake handshake = rig->relay.handshakes().first();
        // The handshake target is the path and query exactly as relayURLText builds them, token
        // and slug unencoded.
        QCOMPARE(handshake.target, ("/ws?token=" + QByteArray(kToken) + "&app_slug=" + m_shop.toUtf8()));
        QCOMPARE(handshake.token, QString(kToken));

        // Already connected: nothing new.
        QWebSocket *socket = rig->manager.tasks().value(m_shop);
        rig->manager.connect(m_shop);
        // A second connect on a slug that already has a socket keeps that same socket.
        QCOMPARE(rig->manager.tasks().value(m_shop), socket);
        // A socket opened after it reaches the relay; the shop's count stays.
        rig->manager.connect(m_billing);
        QVERIFY(rig->relay.waitForOpenConnections(1, m_billing));
        QCOMPARE(rig->relay.handshakeCount(), 2);
    }

    void refusedHandshakesBackOffUpToThirtySeconds()
    {
        LogCapture log;
        constexpr auto unit = 10ms;
        // A 10 ms unit makes the 30-unit cap cost 300 ms per wait, so eight handshakes fit in the
        // 10 s below.
        auto rig = makeRig(unit);
        rig->relay.refuseHandshakes(403);
        QList<double> delays;
        QObject::connect(&rig->manager, &WebSocketManager::reconnectDelaysChanged, this,
                         [&] { delays.append(rig->manager.reconnectDelays().value(m_shop)); });

        QList<State> states;
        QObject::connect(&rig->manager, &WebSocketManager::connectionStatesChanged, this,
                         [&] { states.append(rig->manager.connectionStates().value(m_shop)); });
        rig->manager.connect(m_shop);
        // Eight handshakes give seven gaps, one per entry in waits.
        QVERIFY(rig->relay.waitForHandshakes(8, 10s));
        rig->manager.disconnect(m_shop);

        // Never connected: each attempt goes from connecting to disconnected,
        // and the waits are 1, 2, 4, 8, 16, 30, 30 seconds of back-off.
        QVERIFY(!states.contains(State::connected));
        QCOMPARE(states.mid(0, 4),
                 (QList<State>{State::connecting, State::disconnected, State::connecting, State::disconnected}));
        // Doubling is capped at 30 units: 16 doubles to 32, which is held at 30.
        QCOMPARE(delays.mid(0, 6), (QList<double>{1, 2, 4, 8, 16, 30}));
        const QList<RelayHandshake> handshakes = rig->relay.handshakes();
        // Each wait uses the delay as it was before doubling. The first refusal waits 1 unit and
        // raises the delay to 2, so gap i must be at least waits[i] units; for example, gap 5 must
        // be at least 30 × 10 ms = 300 ms.
        const QList<int> waits{1, 2, 4, 8, 16, 30, 30};
        for (int i = 0; i < waits.size(); ++i) {
            const auto gap = handshakes[i + 1].at - handshakes[i].at;
            QVERIFY2(gap >= waits[i] * unit, qPrintable(QString("wait %1 too short").arg(i)));
            QVERIFY(!handshakes[i].accepted);
        }
        // The token is part of the URL, so no log line may contain it, however debug logging is
        // set.
        for (const QString &line : LogCapture::lines())
            QVERIFY2(!line.contains(QLatin1String(kToken)), qPrintable(line));
    }

    void failureSetsWindowAndKeepsFailedSocket()
    {
        auto rig = makeRig(1s);
        rig->relay.refuseHandshakes(403);
        rig->manager.connect(m_shop);
        QWebSocket *failed = rig->manager.tasks().value(m_shop);
        QTRY_COMPARE(rig->manager.connectionStates().value(m_shop), State::disconnected);
        // After one failure the delay is 2, while the window before the retry is the 1 s wait in
        // force when the attempt failed.
        QCOMPARE(rig->manager.reconnectDelays().value(m_shop), 2.0);
        const QDeadlineTimer window = rig->manager.nextAllowedAttempt().value(m_shop);
        QVERIFY(!window.hasExpired());
        QVERIFY(window.remainingTime() <= 1000);
        // The failed socket stays in tasks until the retry replaces it.
        QCOMPARE(rig->manager.tasks().value(m_shop), failed);

        // A connect from the relay sync inside the window is dropped; the
        // waiting reconnect opens the next socket when the window ends.
        rig->manager.connect(m_shop);
        QCOMPARE(rig->manager.connectionStates().value(m_shop), State::disconnected);
        QCOMPARE(rig->relay.handshakeCount(), 1);
        // Once handshakes are accepted, the retry already waiting opens a different socket when
        // the window ends.
        rig->relay.acceptHandshakes();
        QVERIFY(rig->relay.waitForOpenConnections(1, m_shop));
        QCOMPARE(rig->relay.handshakeCount(), 2);
        QVERIFY(rig->manager.tasks().value(m_shop) != failed);
    }

    void aMessageResetsTheDelay()
    {
        constexpr auto unit = 50ms;
        auto rig = makeRig(unit);
        rig->manager.connect(m_shop);
        QVERIFY(rig->relay.waitForOpenConnections(1, m_shop));

        // Failing without a message keeps doubling.
        rig->relay.dropConnections();
        // A dropped connection that never carried a message doubles the delay: 1 to 2, then 2 to
        // 4.
        QTRY_COMPARE(rig->manager.reconnectDelays().value(m_shop), 2.0);
        QVERIFY(rig->relay.waitForOpenConnections(1, m_shop));
        rig->relay.dropConnections();
        QTRY_COMPARE(rig->manager.reconnectDelays().value(m_shop), 4.0);
        QVERIFY(rig->relay.waitForHandshakes(3));
        QVERIFY(rig->relay.waitForOpenConnections(1, m_shop));

        // Any message, even one that doesn't decode, brings it back to 1 s.
        QVERIFY(rig->relay.sendText(m_shop, "not an envelope"));
        QTRY_COMPARE(rig->manager.reconnectDelays().value(m_shop), 1.0);
        // The message also clears the waiting window, and the socket stays connected.
        QVERIFY(!rig->manager.nextAllowedAttempt().contains(m_shop));
        QCOMPARE(rig->manager.connectionStates().value(m_shop), State::connected);

        rig->relay.closeConnections();
        // A clean close from the relay still counts as a failure and doubles the reset delay from
        // 1 to 2.
        QTRY_COMPARE(rig->manager.reconnectDelays().value(m_shop), 2.0);
        QVERIFY(rig->relay.waitForHandshakes(4));
        const QList<RelayHandshake> handshakes = rig->relay.handshakes();
        // The wait before the fourth handshake used the reset delay of 1 unit, so it is at least
        // 50 ms.
        QVERIFY(handshakes[3].at - handshakes[2].at >= unit);
    }

    void messagesBecomePayloadsAndBadOnesAreDropped()
    {
        auto rig = makeRig();
        rig->manager.connect(m_shop);
        QVERIFY(rig->relay.waitForOpenConnections(1, m_shop));

        const WebhookEnvelope text = envelope(m_shop, R"({"type":"a/b"})");
        WebhookEnvelope binary = envelope(m_shop, "grüße ✓");
        binary.method = "PUT";
        binary.headers = {{"X-Note", "ünïcode"}};
        const WebhookEnvelope last = envelope(m_shop, "last");
        // A signature over the body covers a leading byte order mark too.
        WebhookEnvelope marked = envelope(m_shop, QStringLiteral("\uFEFF{\"id\":1}"));
        marked.headers.insert("X-Bom", QStringLiteral("\uFEFFsig=abc"));
        // Raw JSON pieces for hand-written bodies that encode() would never produce; only the body
        // field changes between the three messages built from them.
        const QByteArray prefix = "{\"app_slug\":\"" + m_shop.toUtf8() + "\",\"method\":\"POST\",\"headers\":{},";
        const QByteArray at = "\"received_at\":\"2024-05-01T12:00:00.1Z\"}";

        QVERIFY(rig->relay.sendText(m_shop, text.encode()));
        QVERIFY(rig->relay.sendBinary(m_shop, binary.encode()));
        // Each of these is dropped, and the socket goes on receiving.
        QVERIFY(rig->relay.sendBinary(m_shop, "\xff\xfe{"));
        // Valid JSON that lacks every envelope field; the next one is an array instead of an
        // object.
        QVERIFY(rig->relay.sendText(m_shop, "{}"));
        QVERIFY(rig->relay.sendText(m_shop, "[1,2]"));
        // An envelope missing received_at. The next three have a number as a header value, a null
        // body, and headers given as an array.
        QVERIFY(
            rig->relay.sendText(m_shop, R"({"app_slug":")" + m_shop + R"(","method":"POST","headers":{},"body":"x"})"));
        QVERIFY(rig->relay.sendText(
            m_shop,
            R"({"app_slug":")" + m_shop
                + R"(","method":"POST","headers":{"A":1},"body":"x","received_at":"2024-05-01T12:00:00.1Z"})"));
        QVERIFY(rig->relay.sendText(
            m_shop,
            R"({"app_slug":")" + m_shop
                + R"(","method":"POST","headers":{},"body":null,"received_at":"2024-05-01T12:00:00.1Z"})"));
        QVERIFY(rig->relay.sendText(
            m_shop,
            R"({"app_slug":")" + m_shop
                + R"(","method":"POST","headers":[],"body":"","received_at":"2024-05-01T12:00:00.1Z"})"));
        // Not JSON by RFC 8259: an unpaired surrogate escape, a raw control character.
        QVERIFY(rig->relay.sendText(m_shop, prefix + "\"body\":\"a\\ud800b\"," + at));
        QVERIFY(rig->relay.sendText(m_shop, prefix + "\"body\":\"a\\udc00\"," + at));
        QVERIFY(rig->relay.sendText(m_shop, prefix + "\"body\":\"a\tb\"," + at));
        // The byte order mark case is accepted, unlike the ten messages before it.
        QVERIFY(rig->relay.sendText(m_shop, marked.encode()));
        QVERIFY(rig->relay.sendText(m_shop, last.encode()));

        // Four rows come from text, binary, marked and last; the other ten messages are dropped.
        QTRY_COMPARE_WITH_TIMEOUT(payloadsOf(*m_db, m_shop).size(), 4, 10000);
        // Every message before the last was handled before it: once their
        // ingests are done, no other row can come.
        QTRY_COMPARE(m_ingester->ingestsInFlight(), 0);
        // With no ingest running, the count can no longer grow, so four is final.
        QCOMPARE(payloadsOf(*m_db, m_shop).size(), 4);
        // No order between ingests is promised.
        QMap<QString, Payload> byBody;
        for (const Payload &payload : payloadsOf(*m_db, m_shop))
            byBody.insert(payload.body, payload);
        QCOMPARE(byBody.size(), 4);
        QVERIFY(byBody.contains(text.body) && byBody.contains(binary.body) && byBody.contains(last.body));
        QVERIFY(byBody.contains(marked.body));
        // Comparing UTF-8 bytes shows the leading U+FEFF is kept in the body, not stripped.
        QCOMPARE(byBody[marked.body].body.toUtf8(), marked.body.toUtf8());
        // The mark is kept in header values too; EF BB BF is its UTF-8 form.
        QCOMPARE(byBody[marked.body].parsedHeaders().value("X-Bom").toUtf8(), "\xEF\xBB\xBFsig=abc");
        QCOMPARE(byBody[text.body].method, QString("POST"));
        QCOMPARE(byBody[text.body].parsedHeaders(), text.headers);
        // eventType is taken from the X-GitHub-Event header that envelope() adds.
        QCOMPARE(byBody[text.body].eventType, std::optional<QString>("push"));
        QCOMPARE(byBody[binary.body].method, QString("PUT"));
        QCOMPARE(byBody[binary.body].parsedHeaders(), binary.headers);

        QCOMPARE(rig->manager.connectionStates().value(m_shop), State::connected);
        // None of the dropped messages closed the socket: still connected after a single
        // handshake.
        QCOMPARE(rig->relay.handshakeCount(), 1);
    }

    void receiveTime_data()
    {
        QTest::addColumn<QString>("receivedAt");
        QTest::addColumn<QDateTime>("expected"); // invalid: the time of arrival

        // Builds the expected instant in UTC on 1 May 2024.
        const auto utc = [](int h, int m, int s, int ms) {
            return QDateTime(QDate(2024, 5, 1), QTime(h, m, s, ms), Qt::UTC);
        };
        QTest::newRow("milliseconds") << "2024-05-01T12:00:00.123Z" << utc(12, 0, 0, 123);
        // A one-digit fraction means 500 ms, and 14:30 at +02:30 is 12:00 UTC.
        QTest::newRow("one digit, offset") << "2024-05-01T14:30:00.5+02:30" << utc(12, 0, 0, 500);
        // Extra fraction digits are cut, not rounded: .987654 gives 987 ms.
        QTest::newRow("microseconds cut") << "2024-05-01T12:00:00.987654Z" << utc(12, 0, 0, 987);
        // 23:00 on 30 April at −13:00 is 12:00 UTC on 1 May.
        QTest::newRow("negative offset") << "2024-04-30T23:00:00.000-13:00" << utc(12, 0, 0, 0);
        // Every row from here on is rejected. They show the rules need an upper-case T, a
        // fraction, a zone with a colon in any offset, a real date, and nothing after the string.
        QTest::newRow("no fraction") << "2024-05-01T12:00:00Z" << QDateTime();
        QTest::newRow("no zone") << "2024-05-01T12:00:00.123" << QDateTime();
        QTest::newRow("space for T") << "2024-05-01 12:00:00.123Z" << QDateTime();
        QTest::newRow("offset without colon") << "2024-05-01T12:00:00.123+0200" << QDateTime();
        QTest::newRow("day 32") << "2024-05-32T12:00:00.123Z" << QDateTime();
        QTest::newRow("epoch seconds") << "1714564800" << QDateTime();
        QTest::newRow("trailing line break") << "2024-05-01T12:00:00.123Z\n" << QDateTime();
        QTest::newRow("lower-case t") << "2024-05-01t12:00:00.123Z" << QDateTime();
    }

    void receiveTime()
    {
        QFETCH(QString, receivedAt);
        QFETCH(QDateTime, expected);
        // Parses with the relay's rules. A rejected string gives an empty optional, which compares
        // equal to an invalid QDateTime.
        const auto parsed = readStoredDate(receivedAt, kRelayReceivedAtRules);
        QCOMPARE(parsed.value_or(QDateTime()), expected);
    }

    void storesTheRelayTimeOrTheArrivalTime()
    {
        auto rig = makeRig();
        rig->manager.connect(m_shop);
        QVERIFY(rig->relay.waitForOpenConnections(1, m_shop));
        // 1 ms of slack on each side covers clock resolution around the arrival times.
        const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
        QVERIFY(rig->relay.sendText(m_shop, envelope(m_shop, "with", "2024-05-01T12:00:00.123Z").encode()));
        // No fraction, so the relay time is rejected and the arrival time is stored instead.
        QVERIFY(rig->relay.sendText(m_shop, envelope(m_shop, "without", "2024-05-01T12:00:00Z").encode()));
        QTRY_COMPARE_WITH_TIMEOUT(payloadsOf(*m_db, m_shop).size(), 2, 10000);
        const QDateTime after = QDateTime::currentDateTimeUtc().addMSecs(1);

        for (const Payload &payload : payloadsOf(*m_db, m_shop)) {
            if (payload.body == "with") {
                QCOMPARE(payload.receivedAt, QDateTime(QDate(2024, 5, 1), QTime(12, 0, 0, 123), Qt::UTC));
            } else {
                QVERIFY2(payload.receivedAt >= before && payload.receivedAt <= after,
                         qPrintable(payload.receivedAt.toString(Qt::ISODateWithMs)));
            }
        }
    }

    void theEnvelopeSlugChoosesTheApp()
    {
        auto rig = makeRig();
        rig->manager.connect(m_shop);
        QVERIFY(rig->relay.waitForOpenConnections(1, m_shop));
        // Sent on the shop's socket but stored under billing: the slug inside the envelope chooses
        // the app, not the socket it came on.
        QVERIFY(rig->relay.sendText(m_shop, envelope(m_billing, "for billing").encode()));
        QTRY_COMPARE_WITH_TIMEOUT(payloadsOf(*m_db, m_billing).size(), 1, 10000);
        QCOMPARE(payloadsOf(*m_db, m_billing).first().body, QString("for billing"));
        QVERIFY(payloadsOf(*m_db, m_shop).isEmpty());
    }

    void offlineRelayIsNotReconnected()
    {
        constexpr auto unit = 20ms;
        auto rig = makeRig(unit);
        rig->manager.connect(m_shop);
        QVERIFY(rig->relay.waitForOpenConnections(1, m_shop));
        // The relay is marked offline before the drop, so the failure schedules nothing: no
        // socket, no window, disconnected.
        rig->account.setCloudRelayOffline(true);
        rig->relay.dropConnections();
        QTRY_VERIFY(!rig->manager.tasks().contains(m_shop));
        QCOMPARE(rig->manager.connectionStates().value(m_shop), State::disconnected);
        QVERIFY(!rig->manager.nextAllowedAttempt().contains(m_shop));
        // Nothing follows (what is under test): a reconnect would come within ten back-off units.
        QTest::qWait(10 * unit.count());
        QCOMPARE(rig->relay.handshakeCount(), 1);
    }

    void offlineDuringTheWaitStopsTheReconnect()
    {
        constexpr auto unit = 100ms;
        auto rig = makeRig(unit);
        rig->manager.connect(m_shop);
        QVERIFY(rig->relay.waitForOpenConnections(1, m_shop));
        // The relay goes offline as soon as the wait has begun.
        QObject::connect(&rig->manager, &WebSocketManager::nextAllowedAttemptChanged, this,
                         [&] { rig->account.setCloudRelayOffline(true); });
        rig->relay.dropConnections();
        QTRY_VERIFY(rig->manager.nextAllowedAttempt().contains(m_shop));
        // The wait had already begun, so the failed socket stays, yet no retry follows once
        // offline is set.
        QVERIFY(rig->manager.tasks().contains(m_shop)); // the failed socket stays
        // Three units are well past the 1-unit wait, so a retry would have shown as a second
        // handshake.
        QTest::qWait(3 * unit.count());
        QCOMPARE(rig->relay.handshakeCount(), 1);
        QCOMPARE(rig->manager.connectionStates().value(m_shop), State::disconnected);
    }

    void disconnectDuringBackOffEndsTheReconnect()
    {
        // Long enough that the test acts inside the window even on a busy machine.
        constexpr auto unit = 1000ms;
        auto rig = makeRig(unit);
        rig->relay.refuseHandshakes(403);
        rig->manager.connect(m_shop);
        // Waits until the first refusal has opened a window, so the disconnect lands during
        // back-off.
        QTRY_VERIFY(rig->manager.nextAllowedAttempt().contains(m_shop));

        // disconnect() marks the slug as intentionally disconnected and clears its socket, delay
        // and window.
        rig->manager.disconnect(m_shop);
        QVERIFY(rig->manager.intentionallyDisconnected().contains(m_shop));
        QVERIFY(!rig->manager.tasks().contains(m_shop));
        QVERIFY(!rig->manager.reconnectDelays().contains(m_shop));
        QVERIFY(!rig->manager.nextAllowedAttempt().contains(m_shop));
        // 1.5 units passes the 1-unit window, which would have brought a second handshake if the
        // reconnect were still pending.
        QTest::qWait(unit.count() * 3 / 2);
        QCOMPARE(rig->relay.handshakeCount(), 1);

        // A later connect starts over with a 1-second delay.
        rig->relay.acceptHandshakes();
        // A new connect clears the intentional mark and starts the delay again at 1.
        rig->manager.connect(m_shop);
        QVERIFY(!rig->manager.intentionallyDisconnected().contains(m_shop));
        QCOMPARE(rig->manager.reconnectDelays().value(m_shop), 1.0);
        QVERIFY(rig->relay.waitForOpenConnections(1, m_shop));
    }

    void disconnectClosesWithNormalClosure()
    {
        constexpr auto unit = 20ms;
        auto rig = makeRig(unit);
        rig->manager.connect(m_shop);
        QVERIFY(rig->relay.waitForOpenConnections(1, m_shop));
        // A close frame needs the handshake done on the client's side too.
        QTRY_COMPARE(rig->manager.tasks().value(m_shop)->state(), QAbstractSocket::ConnectedState);
        rig->manager.disconnect(m_shop);
        QCOMPARE(rig->manager.connectionStates().value(m_shop), State::disconnected);
        QVERIFY(rig->manager.tasks().isEmpty());
        QVERIFY(rig->relay.waitForClosedConnections(1));
        // disconnect() closes with code 1000, normal closure.
        QCOMPARE(rig->relay.connections().first().clientCloseCode, std::optional<int>(1000));
        // What is under test is that nothing follows: a reconnect would come
        // within ten back-off units.
        QTest::qWait(10 * unit.count());
        QCOMPARE(rig->relay.handshakeCount(), 1);
    }

    void disconnectAllClosesEverySocketAndNothingElse()
    {
        auto rig = makeRig();
        rig->manager.connect(m_shop);
        rig->manager.connect(m_billing);
        QVERIFY(rig->relay.waitForOpenConnections(2));
        QTRY_COMPARE(rig->manager.tasks().value(m_shop)->state(), QAbstractSocket::ConnectedState);
        QTRY_COMPARE(rig->manager.tasks().value(m_billing)->state(), QAbstractSocket::ConnectedState);
        // A slug with a state but no socket.
        rig->account.setAuthToken(std::nullopt);
        rig->manager.connect("no-socket");
        QCOMPARE(rig->manager.connectionStates().value("no-socket"), State::disconnected);

        rig->manager.disconnectAll();
        QVERIFY(rig->manager.tasks().isEmpty());
        // Only slugs that had sockets are marked as intentionally disconnected; "no-socket" is
        // not.
        QCOMPARE(rig->manager.intentionallyDisconnected(), (QSet<QString>{m_shop, m_billing}));
        QCOMPARE(rig->manager.connectionStates().value(m_shop), State::disconnected);
        QCOMPARE(rig->manager.connectionStates().value(m_billing), State::disconnected);
        QVERIFY(rig->relay.waitForClosedConnections(2));
        // Every socket disconnectAll() closed used code 1000.
        for (const RelayConnection &connection : rig->relay.connections())
            QCOMPARE(connection.clientCloseCode, std::optional<int>(1000));
    }
};

QTEST_GUILESS_MAIN(TestWebSocketManager)
#include "tst_web_socket_manager.moc"
