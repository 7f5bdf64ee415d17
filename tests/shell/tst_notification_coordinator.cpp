// SPDX-License-Identifier: MIT
#include "capture/payload_ingester.h"
#include "shell/notification_coordinator.h"

#include "support/app_state_fixture.h"
#include "support/fake_notification_service.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using namespace velquist;
using namespace velquist::testing;
using namespace std::chrono_literals;

namespace {

// Pretends the program runs from its bundle so that the coordinator posts at all. The bound caps
// how long each call to the notification service may wait; the default is 5s.
NotificationCoordinator::Options inBundle(std::chrono::milliseconds bound = 5s)
{
    NotificationCoordinator::Options options;
    options.runsFromBundle = [] { return true; };
    options.callBound = bound;
    return options;
}

// Stores one capture through the real ingester, as the listener does.
void capture(WiredState &state, const QString &slug, const QString &method, const QString &body)
{
    // waitFor runs the event loop until the ingest coroutine finishes, so the payload is stored,
    // and any notifier attached to the ingester has been handed it, before this returns.
    QCoro::waitFor(state.ingester().ingest(slug, method, {{QStringLiteral("Content-Type"), "application/json"}}, body,
                                           QDateTime::currentDateTimeUtc()));
}

} // namespace

class TestNotificationCoordinator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Needs a private session bus, so the fake service never takes over, or reaches, the user's
    // real notification service.
    void initTestCase()
    {
        if (!qEnvironmentVariableIsSet("VELQUIST_PRIVATE_SESSION_BUS"))
            QSKIP("runs only on a private session bus (CTest starts it under dbus-run-session)");
    }

    void body_data()
    {
        QTest::addColumn<std::optional<QString>>("eventType");
        QTest::addColumn<QString>("method");
        QTest::addColumn<bool>("asMarkup");
        QTest::addColumn<QString>("body");

        const std::optional<QString> sendersMarkup("<b>paid</b> & <a href=\"https://x.test\">more</a> &amp;");
        QTest::newRow("event type") << std::optional<QString>("push") << "post" << false
                                    << QString::fromUtf8("push — POST");
        QTest::newRow("no event type") << std::optional<QString>() << "delete" << false
                                       << QString::fromUtf8("Webhook received — DELETE");
        QTest::newRow("event type kept as is")
            << std::optional<QString>("Invoice.Paid") << "PaTcH" << false << QString::fromUtf8("Invoice.Paid — PATCH");
        QTest::newRow("full upper-casing") << std::optional<QString>() << QString::fromUtf8("straße") << false
                                           << QString::fromUtf8("Webhook received — STRASSE");
        QTest::newRow("plain text: markup characters as sent")
            << sendersMarkup << "post" << false
            << QString::fromUtf8("<b>paid</b> & <a href=\"https://x.test\">more</a> &amp; — POST");
        QTest::newRow("markup: the sender's markup and entities escaped")
            << sendersMarkup << "post" << true
            << QString::fromUtf8(
                   "&lt;b&gt;paid&lt;/b&gt; &amp; &lt;a href=\"https://x.test\"&gt;more&lt;/a&gt; &amp;amp; — POST");
        QTest::newRow("markup: method escaped too")
            << std::optional<QString>() << "<i>get" << true << QString::fromUtf8("Webhook received — &lt;I&gt;GET");
        // A right-to-left override would show "&amp;live"; an escape would
        // reach the terminal-like renderers some services use.
        QTest::newRow("controls shown as escapes")
            << std::optional<QString>(QStringLiteral("&amp;\u202Eevil")) << QStringLiteral("po\u001Bst") << false
            << QString::fromUtf8("&amp;\\u202Eevil — PO\\u001BST");
        QTest::newRow("markup: controls shown as escapes")
            << std::optional<QString>(QStringLiteral("&amp;\u202Eevil\u2066")) << "post" << true
            << QString::fromUtf8("&amp;amp;\\u202Eevil\\u2066 — POST");
    }

    // Calls the static formatter directly, with no bus and no coordinator instance.
    void body()
    {
        QFETCH(std::optional<QString>, eventType);
        QFETCH(QString, method);
        QFETCH(bool, asMarkup);
        QFETCH(QString, body);
        QCOMPARE(NotificationCoordinator::body(eventType, method, asMarkup), body);
    }

    // The body goes out escaped exactly when the service reads bodies as
    // markup, whether configure() read the capabilities first or not; the
    // summary is plain text for every service.
    void bodyFollowsTheServiceMarkup_data()
    {
        QTest::addColumn<std::optional<QStringList>>("capabilities"); // none: the query is never answered
        QTest::addColumn<bool>("configureFirst");
        QTest::addColumn<QString>("body");

        const QString escaped = QString::fromUtf8("&lt;b&gt;Paid&lt;/b&gt; &amp; co — POST");
        const QString plain = QString::fromUtf8("<b>Paid</b> & co — POST");
        using Capabilities = std::optional<QStringList>;
        QTest::newRow("body-markup") << Capabilities({"actions", "body", "body-markup"}) << false << escaped;
        QTest::newRow("body-markup, configured") << Capabilities({"body", "body-markup"}) << true << escaped;
        QTest::newRow("plain bodies") << Capabilities({"actions", "body"}) << false << plain;
        QTest::newRow("plain bodies, configured") << Capabilities({"actions", "body"}) << true << plain;
        // A service that never says how it reads bodies may read markup.
        QTest::newRow("capabilities never answered") << Capabilities() << false << escaped;
    }

    // The summary only gets its control characters escaped, never markup escaping, whatever the
    // service reports. Exactly one capabilities query happens per row: when configure() has read
    // them first, notify() does not ask again.
    void bodyFollowsTheServiceMarkup()
    {
        QFETCH(std::optional<QStringList>, capabilities);
        QFETCH(bool, configureFirst);
        QFETCH(QString, body);
        FakeNotificationService service;
        // With no capability list, the fake leaves the query unanswered, and the coordinator then
        // falls back to escaping.
        if (capabilities)
            service.setCapabilities(*capabilities);
        else
            service.setAnsweringCapabilities(false);
        AppStateFixture fixture;
        // The capabilities query waits out this bound when it gets no answer.
        NotificationCoordinator coordinator(*fixture.state, inBundle(capabilities ? 5s : 300ms));
        if (configureFirst) {
            QSignalSpy read(&coordinator, &NotificationCoordinator::serviceCapabilitiesRead);
            coordinator.configure();
            // The answer may be in before configure() returns (the read then
            // ends without waiting), so the signal may have come already.
            QTRY_COMPARE(read.size(), 1);
        }
        // Posts for app id 1 and payload 5. The summary carries markup and U+202E to show that the
        // summary only gets its control characters escaped.
        QCoro::waitFor(coordinator.notify(1, QStringLiteral("<i>Shop</i> & co\u202E"), 5,
                                          QStringLiteral("<b>Paid</b> & co"), QStringLiteral("post")));
        const auto received = service.notifications();
        QCOMPARE(received.size(), 1);
        QCOMPARE(received[0].body, body);
        QCOMPARE(received[0].summary, QStringLiteral("<i>Shop</i> & co\\u202E"));
        QCOMPARE(service.getCapabilitiesCalls(), 1);
    }

    // Two captures stored by the real ingester give two notifications, each
    // remembered with its own identifier and user info.
    void postsOneNotificationPerStoredPayload()
    {
        FakeNotificationService service;
        QVERIFY(service.isRegistered());
        AppStateFixture fixture;
        const WebhookApp app = fixture.addApp(QStringLiteral("GitHub Hooks"));
        // Held in a shared_ptr because the ingester's setNotifier takes one.
        auto coordinator = std::make_shared<NotificationCoordinator>(*fixture.state, inBundle());
        fixture.state->ingester().setNotifier(coordinator);

        capture(*fixture.state, app.slug, QStringLiteral("post"), QStringLiteral("{\"action\":\"opened\"}"));
        capture(*fixture.state, app.slug, QStringLiteral("put"), QStringLiteral("plain"));
        // Waits for both notifications to reach the fake before reading them.
        QVERIFY(service.waitForNotifications(2));
        // No configure() was called here, so posting itself must have configured the coordinator.
        QVERIFY(coordinator->isConfigured());

        const auto received = service.notifications();
        QCOMPARE(received.size(), 2);
        for (const ReceivedNotification &n : received) {
            QCOMPARE(n.appName, QStringLiteral("Velquist"));
            QCOMPARE(n.summary, QStringLiteral("GitHub Hooks"));
            QCOMPARE(n.actions.value(0), QStringLiteral("default"));
            QCOMPARE(n.hints.value("desktop-entry").toString(), QStringLiteral("org.velquist.Velquist"));
            QCOMPARE(n.hints.value("category").toString(), QStringLiteral("x-velquist.payload"));
            QCOMPARE(n.hints.value("sound-name").toString(), QStringLiteral("message-new-instant"));
            // -1 leaves the display time to the service.
            QCOMPARE(n.expireTimeout, -1);
        }
        // The first body takes the "action" field of the JSON payload as its event type. The
        // plain-text payload has none, so it falls back to "Webhook received".
        QCOMPARE(received[0].body, QString::fromUtf8("opened — POST"));
        QCOMPARE(received[1].body, QString::fromUtf8("Webhook received — PUT"));
        QVERIFY(received[0].id != received[1].id);

        const auto &delivered = coordinator->delivered();
        QCOMPARE(delivered.size(), 2);
        const auto first = delivered.value(received[0].id);
        const auto second = delivered.value(received[1].id);
        QCOMPARE(first.categoryIdentifier, QStringLiteral("velquist.payload"));
        QCOMPARE(first.userInfo.keys(), (QStringList{"app_id", "payload_id"}));
        QCOMPARE(first.userInfo.value("app_id").metaType(), QMetaType::fromType<qint64>());
        QCOMPARE(first.userInfo.value("payload_id").metaType(), QMetaType::fromType<qint64>());
        QCOMPARE(first.userInfo.value("app_id").toLongLong(), *app.id);
        const qint64 firstPayload = first.userInfo.value("payload_id").toLongLong();
        // The request identifier is built from the payload id, and the second capture's payload id
        // is the next one after it.
        QCOMPARE(first.requestIdentifier, "velquist.payload." + QString::number(firstPayload));
        QCOMPARE(second.userInfo.value("payload_id").toLongLong(), firstPayload + 1);
        // The payload id in the user info must name a row the ingester really stored.
        QVERIFY(fixture.state->database().payload(firstPayload).has_value());
    }

    // Only the newest notifications are remembered. A service that restarted
    // hands out ids that answered ones had: they count as new, and trimming
    // drops the oldest open ones, never one still open.
    void remembersTheNewestOpenNotifications()
    {
        FakeNotificationService service;
        AppStateFixture fixture;
        NotificationCoordinator::Options options = inBundle();
        // Caps the remembered notifications at three open ones.
        options.rememberedNotifications = 3;
        NotificationCoordinator coordinator(*fixture.state, options);
        const auto post = [&](qint64 payloadId) {
            QCoro::waitFor(coordinator.notify(1, QStringLiteral("Stripe"), payloadId, std::nullopt, "post"));
            return service.notifications().constLast().id;
        };
        const auto payloadOf = [&](quint32 id) {
            return coordinator.delivered().value(id).userInfo.value("payload_id").toLongLong();
        };

        const quint32 first = post(1);
        const quint32 second = post(2);
        service.invokeAction(first, QStringLiteral("default"));
        service.closeNotification(second, 1);
        // Both a click and a close remove the notification from delivered, so after answering both
        // nothing is left.
        QTRY_VERIFY(coordinator.delivered().isEmpty());

        // The fake starts handing out ids from the beginning again, so payloads 3 and 4 get the
        // ids that first and second had.
        service.restartIds();
        QCOMPARE(post(3), first);
        QCOMPARE(post(4), second);
        post(5);
        // Payloads 3, 4 and 5 are open, which reaches the cap of three.
        QCOMPARE(coordinator.delivered().size(), 3);
        QCOMPARE(payloadOf(first), 3);
        QCOMPARE(payloadOf(second), 4);

        // A fourth open notification drops the oldest one (first, now payload 3), while second
        // (payload 4) is kept.
        const quint32 sixth = post(6); // the fourth open one: the oldest goes
        QCOMPARE(coordinator.delivered().size(), 3);
        QVERIFY(!coordinator.delivered().contains(first));
        QCOMPARE(payloadOf(second), 4);
        QCOMPARE(payloadOf(sixth), 6);
        service.invokeAction(second, QStringLiteral("default"));
        // Clicking the survivor still navigates to its payload 4.
        QTRY_COMPARE(fixture.state->selectedPayloadId(), std::optional<qint64>(4));
    }

    void requestIdentifier()
    {
        QCOMPARE(NotificationCoordinator::requestIdentifier(42), QStringLiteral("velquist.payload.42"));
        // Negative payload ids keep their minus sign in the identifier.
        QCOMPARE(NotificationCoordinator::requestIdentifier(-7), QStringLiteral("velquist.payload.-7"));
    }

    // A click and a dismissal by the user both navigate; expiry does not,
    // and the close that follows a click does not navigate twice.
    void clickAndDismissalNavigate()
    {
        FakeNotificationService service;
        AppStateFixture fixture;
        const WebhookApp app = fixture.addApp(QStringLiteral("Stripe"));
        NotificationCoordinator coordinator(*fixture.state, inBundle());
        for (qint64 payloadId : {11, 12, 13})
            QCoro::waitFor(coordinator.notify(*app.id, app.name, payloadId, std::nullopt, QStringLiteral("post")));
        const auto received = service.notifications();
        QCOMPARE(received.size(), 3);
        AppState &state = *fixture.state;

        // A click selects the payload and its app, then activates and fronts the window, which is
        // recorded as the two calls.
        service.invokeAction(received[0].id, QStringLiteral("default"));
        QTRY_COMPARE(state.selectedPayloadId(), std::optional<qint64>(11));
        QCOMPARE(state.selectedAppId(), app.id);
        QCOMPARE(fixture.activation.calls, (QStringList{"activate", "front"}));
        // Close reason 2 after a click must not navigate again or add activation calls.
        service.closeNotification(received[0].id, 2); // GNOME Shell closes a clicked one

        // Reason 1 is expiry, which must not navigate; the reason-2 dismissal that follows
        // navigates to payload 12.
        service.closeNotification(received[2].id, 1); // expired
        service.closeNotification(received[1].id, 2); // dismissed by the user
        QTRY_COMPARE(state.selectedPayloadId(), std::optional<qint64>(12));
        // Every close has been handled once none is left delivered.
        QTRY_VERIFY(coordinator.delivered().isEmpty());
        QCOMPARE(state.selectedPayloadId(), std::optional<qint64>(12));
        // Four calls: activate and front for the click on 11, and again for the dismissal of 12.
        QCOMPARE(fixture.activation.calls.size(), 4);
        QVERIFY(coordinator.delivered().isEmpty());
    }

    // The service's activation token for a click on one of ours waits for
    // the platform when the window is fronted; another program's does not.
    void clickHandsItsActivationTokenToTheWindow()
    {
        // Clears any token left in the environment, so only tokens sent by the fake can show up at
        // front.
        qunsetenv("XDG_ACTIVATION_TOKEN");
        FakeNotificationService service;
        AppStateFixture fixture;
        const WebhookApp app = fixture.addApp(QStringLiteral("Stripe"));
        NotificationCoordinator coordinator(*fixture.state, inBundle());
        for (qint64 payloadId : {21, 22})
            QCoro::waitFor(coordinator.notify(*app.id, app.name, payloadId, std::nullopt, QStringLiteral("post")));
        const auto received = service.notifications();
        QCOMPARE(received.size(), 2);

        // The token and click for id 999 belong to another program; they must neither navigate nor
        // leave their token for a later front.
        service.sendActivationToken(999, QStringLiteral("foreign-token"));
        service.invokeAction(999, QStringLiteral("default"));
        service.sendActivationToken(received[1].id, QStringLiteral("token-22"));
        service.invokeAction(received[1].id, QStringLiteral("default"));
        QTRY_COMPARE(fixture.state->selectedPayloadId(), std::optional<qint64>(22));
        QCOMPARE(fixture.activation.calls, (QStringList{"activate", "front"}));
        // Only the token sent for notification 22 was in place when the window was fronted.
        QCOMPARE(fixture.activation.tokensAtFront, QStringList{"token-22"});

        // A click without a token (an older service) fronts with none new.
        qunsetenv("XDG_ACTIVATION_TOKEN");
        service.invokeAction(received[0].id, QStringLiteral("default"));
        QTRY_COMPARE(fixture.state->selectedPayloadId(), std::optional<qint64>(21));
        // The empty entry records a front with no token for this click.
        QCOMPARE(fixture.activation.tokensAtFront, (QStringList{"token-22", ""}));
        qunsetenv("XDG_ACTIVATION_TOKEN");
    }

    // Navigation needs both ids as integers. int and unsigned values are accepted, text is not,
    // and 2^63 lies past the qint64 range, so it is refused.
    void responsesWithoutBothIdsNavigateNowhere_data()
    {
        QTest::addColumn<QVariantMap>("userInfo");
        QTest::addColumn<bool>("navigates");

        QTest::newRow("both") << NotificationCoordinator::userInfo(3, 9) << true;
        QTest::newRow("int ids") << QVariantMap{{"app_id", 3}, {"payload_id", 9u}} << true;
        QTest::newRow("no payload id") << QVariantMap{{"app_id", qint64(3)}} << false;
        QTest::newRow("no app id") << QVariantMap{{"payload_id", qint64(9)}} << false;
        QTest::newRow("text id") << QVariantMap{{"app_id", qint64(3)}, {"payload_id", "9"}} << false;
        QTest::newRow("too large") << QVariantMap{{"app_id", qint64(3)}, {"payload_id", quint64(1) << 63}} << false;
    }

    void responsesWithoutBothIdsNavigateNowhere()
    {
        QFETCH(QVariantMap, userInfo);
        QFETCH(bool, navigates);
        AppStateFixture fixture;
        NotificationCoordinator coordinator(*fixture.state, inBundle());
        // Feeds the user info straight in, as though it came from a response, without any service.
        coordinator.handleResponse(userInfo);
        QCOMPARE(fixture.state->selectedPayloadId().has_value(), navigates);
        QCOMPARE(fixture.activation.calls.isEmpty(), !navigates);
        if (navigates)
            QCOMPARE(fixture.state->selectedPayloadId(), std::optional<qint64>(9));
    }

    void unknownNotificationNavigatesNowhere()
    {
        FakeNotificationService service;
        AppStateFixture fixture;
        NotificationCoordinator coordinator(*fixture.state, inBundle());
        QCoro::waitFor(coordinator.notify(1, QStringLiteral("A"), 5, std::nullopt, QStringLiteral("get")));
        // Responses for ids that are not ours are ignored. The click on ours comes after them, so
        // once it has navigated, theirs have been processed.
        service.invokeAction(999, QStringLiteral("default")); // another program's
        service.closeNotification(998, 2);
        // Ours, clicked after them: once it has navigated, theirs were handled.
        QVERIFY(service.waitForNotifications(1));
        service.invokeAction(service.notifications().constFirst().id, QStringLiteral("default"));
        QTRY_COMPARE(fixture.state->selectedPayloadId(), std::optional<qint64>(5));
        QCOMPARE(fixture.activation.calls, (QStringList{"activate", "front"}));
    }

    // The test program is no installed program: nothing is posted,
    // registered or read.
    void bareExecutablePostsNothing()
    {
        FakeNotificationService service;
        AppStateFixture fixture;
        // Built without inBundle options, so the coordinator treats this test program as a bare
        // executable.
        NotificationCoordinator coordinator(*fixture.state);
        coordinator.configure();
        coordinator.registerIfNeeded();
        QElapsedTimer timer;
        timer.start();
        QCoro::waitFor(coordinator.notify(1, QStringLiteral("A"), 5, std::nullopt, QStringLiteral("get")));
        // Under a second shows that notify() returned without waiting on the bus.
        QVERIFY(timer.elapsed() < 1000);
        QVERIFY(!coordinator.isConfigured());
        QVERIFY(service.notifications().isEmpty());
        // Not even the capabilities are read from the service.
        QCOMPARE(service.getCapabilitiesCalls(), 0);
    }

    void silentOrMissingServiceEndsWithinTheBound_data()
    {
        QTest::addColumn<bool>("serviceRuns");
        QTest::newRow("no service on the bus") << false;
        QTest::newRow("service never answers") << true;
    }

    // A silent or missing service must not hold notify() much past its 500ms bound; 3000ms leaves
    // room for slow machines. With a silent service the fake still receives the notification, but
    // with no id answered nothing is remembered.
    void silentOrMissingServiceEndsWithinTheBound()
    {
        QFETCH(bool, serviceRuns);
        std::optional<FakeNotificationService> service;
        if (serviceRuns) {
            service.emplace();
            service->setAnswering(false);
        }
        AppStateFixture fixture;
        NotificationCoordinator coordinator(*fixture.state, inBundle(500ms));
        QElapsedTimer timer;
        timer.start();
        QCoro::waitFor(coordinator.notify(1, QStringLiteral("A"), 5, std::nullopt, QStringLiteral("get")));
        QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(coordinator.delivered().isEmpty());
        if (serviceRuns)
            QCOMPARE(service->notifications().size(), 1);
    }

    // Each configure() reads what the service offers again; there is no
    // consent to ask for on this service.
    void configureReadsTheServiceEachTime()
    {
        // Offers actions and markup bodies, so the stored capability list can be compared
        // afterwards.
        FakeNotificationService service;
        service.setCapabilities({QStringLiteral("actions"), QStringLiteral("body-markup")});
        AppStateFixture fixture;
        NotificationCoordinator coordinator(*fixture.state, inBundle());
        QSignalSpy read(&coordinator, &NotificationCoordinator::serviceCapabilitiesRead);
        coordinator.configure();
        QVERIFY(coordinator.isConfigured());
        coordinator.configure();
        // Each configure() sends its own query, so two reads and two calls are expected;
        // configuring posts nothing.
        QTRY_COMPARE(read.size(), 2);
        QCOMPARE(service.getCapabilitiesCalls(), 2);
        QCOMPARE(coordinator.serviceCapabilities(), std::optional<QStringList>({"actions", "body-markup"}));
        QVERIFY(service.notifications().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestNotificationCoordinator)
#include "tst_notification_coordinator.moc"
