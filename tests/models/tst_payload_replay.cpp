// SPDX-License-Identifier: MIT
#include "models/payload_replay.h"

#include "capture/http_forwarder.h"

#include "support/inspector_fixture.h"
#include "support/local_http_service.h"

#include <QTest>

using namespace velquist;
using namespace velquist::testing;

// Holds one HTTPForwarder for every case. The replay's forward keeps running after replayDetached
// returns, which is why cleanup polls replay::forwardsInFlight() down to zero before the next
// case.
class TestPayloadReplay : public QObject
{
    Q_OBJECT

    HTTPForwarder m_forwarder;

private Q_SLOTS:
    // A replay's forward runs on by itself; let it end inside its test.
    void cleanup() { QTRY_COMPARE(replay::forwardsInFlight(), 0); }

    // The replay row is stored at once; the forward result follows once the
    // local service answers.
    void replayStoresTheForwardResult()
    {
        InspectorFixture fixture;
        LocalHttpService service;
        service.setResponse(CannedResponse::reply(201, "created").withHeader("X-Seen", "yes"));
        const QString url = service.url(QStringLiteral("/hook")).toString();
        const qint64 app = fixture.addApp(QStringLiteral("a"), url, true);
        const qint64 originalId = fixture.add(app, at(1), QStringLiteral(R"({"type":"push"})"), QStringLiteral("push"));
        const Payload original = *fixture.database->payload(originalId);

        // replayDetached returns the new row's id at once. The checks just below read that row
        // before the test waits on the service, so they compare only the copied fields and the
        // link to the original.
        const std::optional<qint64> replayId =
            replay::replayDetached(*fixture.database, original, url, true, m_forwarder);
        QVERIFY(replayId);
        const Payload stored = *fixture.database->payload(*replayId);
        QCOMPARE(stored.parentId, std::optional(originalId));
        QCOMPARE(stored.body, original.body);
        QCOMPARE(stored.eventType, original.eventType);
        QCOMPARE(stored.headers, original.headers);
        // The replay gets a receive time of its own, later than the original's, rather than a copy
        // of it.
        QVERIFY(stored.receivedAt > original.receivedAt);

        // The service must first see the request. QTRY_VERIFY then polls the row until
        // forwardStatus is set, because the result is written asynchronously.
        QVERIFY(service.waitForRequests(1));
        QCOMPARE(service.requests().first().body, original.body.toUtf8());
        QTRY_VERIFY(fixture.database->payload(*replayId)->forwardStatus.has_value());
        const Payload forwarded = *fixture.database->payload(*replayId);
        QCOMPARE(forwarded.forwardStatus, std::optional<qint64>(201));
        QCOMPARE(forwarded.forwardResponseBody, std::optional<QString>("created"));
        QCOMPARE(forwarded.parsedForwardResponseHeaders().value("X-Seen"), QStringLiteral("yes"));
    }

    void refusedConnectionIsStoredAsMinusOne()
    {
        InspectorFixture fixture;
        // The service is created and destroyed in its own scope only to learn a port. Nothing
        // listens there afterwards, so a connection to it is refused.
        quint16 closedPort = 0;
        {
            LocalHttpService gone;
            closedPort = gone.port();
        }
        const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(closedPort);
        const qint64 app = fixture.addApp(QStringLiteral("a"), url, true);
        const Payload original = *fixture.database->payload(fixture.add(app, at(1), QStringLiteral("x")));
        const qint64 replayId = *replay::replayDetached(*fixture.database, original, url, false, m_forwarder);
        QTRY_VERIFY(fixture.database->payload(replayId)->forwardStatus.has_value());
        const Payload failed = *fixture.database->payload(replayId);
        // A refused connection has no HTTP status, so the row stores -1 and an error text in
        // forwardResponseBody.
        QCOMPARE(failed.forwardStatus, std::optional<qint64>(-1));
        QVERIFY(!failed.forwardResponseBody.value_or(QString()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPayloadReplay)
#include "tst_payload_replay.moc"
