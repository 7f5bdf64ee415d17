// SPDX-License-Identifier: MIT
#include "shell/replay_service.h"

#include "capture/http_forwarder.h"
#include "support/inspector_fixture.h"
#include "support/local_http_service.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <QTest>

using namespace velquist;
using namespace velquist::testing;

namespace {

// Bundles the inspector data, a forwarder and a ReplayService built on both. Members are
// constructed in declaration order, so `data`'s database and `forwarder` exist before `service` is
// handed them. In reverse, `service` is destroyed first.
struct ServiceFixture
{
    InspectorFixture data;
    // The forwarder is given a five-second duration at construction.
    HTTPForwarder forwarder{std::chrono::seconds(5)};
    ReplayService service{*data.database, forwarder};

    // Pumps the event loop for up to 15 s until the service reports no forwards in flight, before
    // any member is destroyed. The result is discarded: on timeout, teardown simply goes ahead.
    ~ServiceFixture()
    {
        (void)QTest::qWaitFor([this] { return service.forwardsInFlight() == 0; }, 15000);
    }
};

// Builds the smallest app record `replay()` is handed: the id, the local URL it forwards to, and
// forwarding switched on. Every other field keeps its default.
WebhookApp appAt(qint64 id, const QString &localUrl)
{
    WebhookApp app;
    app.id = id;
    app.localUrl = localUrl;
    app.isForwardingEnabled = true;
    return app;
}

} // namespace

class TestReplayService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The replay row is stored at once; the forward result follows once the
    // local service answers, written by the one forward-result store.
    void replayStoresTheForwardResult()
    {
        // The fixture is declared before the local service, so the local service is destroyed
        // first and the fixture's wait for in-flight forwards runs after it is gone.
        ServiceFixture fixture;
        LocalHttpService service;
        service.setResponse(CannedResponse::reply(201, "created").withHeader("X-Seen", "yes"));
        const QString url = service.url(QStringLiteral("/hook")).toString();
        const qint64 appId = fixture.data.addApp(QStringLiteral("a"), url, true);
        const qint64 originalId =
            fixture.data.add(appId, at(1), QStringLiteral(R"({"type":"push"})"), QStringLiteral("push"));
        const Payload original = *fixture.data.database->payload(originalId);

        // Both spies are attached before `replay()` so neither emission can be missed.
        // `replayStored` carries the original id and then the new replay id, as its first two
        // arguments.
        QSignalSpy stored(&fixture.service, &ReplayService::replayStored);
        QSignalSpy finished(&fixture.service, &ReplayService::replayFinished);
        fixture.service.replay(original, appAt(appId, url), ReplayService::Lines::list);
        // `wait()` runs the event loop until the row is stored. The forward has not necessarily
        // answered yet, so only the copied fields are checked here.
        QVERIFY(stored.wait());
        QCOMPARE(stored.first().at(0).toLongLong(), originalId);
        const qint64 replayId = stored.first().at(1).toLongLong();
        const Payload row = *fixture.data.database->payload(replayId);
        QCOMPARE(row.parentId, std::optional(originalId));
        QCOMPARE(row.body, original.body);
        QCOMPARE(row.eventType, original.eventType);
        QCOMPARE(row.headers, original.headers);

        // The forward result is checked only after `replayFinished`, when the stored row has been
        // updated with the status, body and headers the local service sent back.
        QVERIFY(finished.wait());
        QCOMPARE(service.requests().first().body, original.body.toUtf8());
        const Payload forwarded = *fixture.data.database->payload(replayId);
        QCOMPARE(forwarded.forwardStatus, std::optional<qint64>(201));
        QCOMPARE(forwarded.forwardResponseBody, std::optional<QString>("created"));
        QCOMPARE(forwarded.parsedForwardResponseHeaders().value("X-Seen"), QStringLiteral("yes"));
    }

    // A forward that cannot connect is still recorded. Its status is -1, and its response body
    // holds a non-empty error text instead of staying empty.
    void refusedConnectionIsStoredAsMinusOne()
    {
        ServiceFixture fixture;
        quint16 closedPort = 0;
        {
            // The service exists only inside this block, so `closedPort` is a port that was just
            // listened on and is now freed.
            LocalHttpService gone;
            closedPort = gone.port();
        }
        const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(closedPort);
        const qint64 appId = fixture.data.addApp(QStringLiteral("a"), url, true);
        const Payload original = *fixture.data.database->payload(fixture.data.add(appId, at(1), QStringLiteral("x")));
        QSignalSpy finished(&fixture.service, &ReplayService::replayFinished);
        fixture.service.replay(original, appAt(appId, url));
        QVERIFY(finished.wait());
        // The first argument of `replayFinished` is the id of the replay row whose result was
        // written.
        const Payload failed = *fixture.data.database->payload(finished.first().at(0).toLongLong());
        QCOMPARE(failed.forwardStatus, std::optional<qint64>(-1));
        QVERIFY(!failed.forwardResponseBody.value_or(QString()).isEmpty());
    }

    // The response is cut to 32768 characters as the user sees them: a
    // character above U+FFFF is one character, not two UTF-16 units.
    void responseCutCountsCharacters_data()
    {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<int>("repeat");
        QTest::addColumn<int>("kept");
        // 40000 ASCII letters are one UTF-16 unit each, so the cut keeps exactly 32768 of them.
        QTest::newRow("ASCII") << "a" << 40000 << 32768;
        // Each unit here is two UTF-16 units. 33000 of them are cut to 32768 characters, which is
        // 65536 UTF-16 units, not 32768.
        QTest::newRow("above U+FFFF") << QStringLiteral("\U0001F600") << 33000 << 32768;
        // 20000 characters are under the limit and are kept whole.
        QTest::newRow("above U+FFFF, fewer") << QStringLiteral("\U0001F600") << 20000 << 20000;
        // The unit is one joined family of five code points, counted as one character. 32769 of
        // them are cut to 32768 whole families, so no family is split.
        QTest::newRow("joined emoji") << QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467") << 32769 << 32768;
    }

    void responseCutCountsCharacters()
    {
        QFETCH(QString, unit);
        QFETCH(int, repeat);
        QFETCH(int, kept);
        ServiceFixture fixture;
        LocalHttpService service;
        // The body is the unit repeated `repeat` times, sent as UTF-8. The stored body is expected
        // to hold the unit repeated `kept` times.
        service.setResponse(CannedResponse::reply(200, unit.repeated(repeat).toUtf8()));
        const QString url = service.url(QStringLiteral("/hook")).toString();
        const qint64 appId = fixture.data.addApp(QStringLiteral("a"), url, true);
        const Payload original = *fixture.data.database->payload(fixture.data.add(appId, at(1), QStringLiteral("x")));
        QSignalSpy finished(&fixture.service, &ReplayService::replayFinished);
        fixture.service.replay(original, appAt(appId, url));
        QVERIFY(finished.wait());
        const Payload row = *fixture.data.database->payload(finished.first().at(0).toLongLong());
        QCOMPARE(row.forwardResponseBody, std::optional(unit.repeated(kept)));
    }

    // The edit's body is compacted when it is JSON and its event type found again.
    void editedReplayCompactsAndDetects()
    {
        // `editedReplayOf` is static and needs no database, so a hand-built payload is enough.
        Payload original;
        original.id = 7;
        original.appId = 1;
        original.headers = QStringLiteral("{}");
        original.body = QStringLiteral(R"({"type":"a"})");
        original.eventType = QStringLiteral("a");
        // The edit spreads the JSON over lines with spaces around the colon. The result has that
        // layout removed, its event type read again as "b", and its parent set to the original's
        // id 7.
        const Payload edited = ReplayService::editedReplayOf(original, QStringLiteral("{\n  \"type\" : \"b\"\n}"));
        QCOMPARE(edited.body, QStringLiteral(R"({"type":"b"})"));
        QCOMPARE(edited.eventType, std::optional<QString>(QStringLiteral("b")));
        QCOMPARE(edited.parentId, std::optional<qint64>(7));
    }
};

// Runs the test object under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestReplayService)
#include "tst_replay_service.moc"
