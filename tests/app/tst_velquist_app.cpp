// SPDX-License-Identifier: MIT
#include "app/velquist_app.h"
#include "capture/local_listener.h"
#include "capture/payload_ingester.h"
#include "capture/web_socket_manager.h"
#include "platform/software_updater.h"
#include "platform/user_defaults.h"
#include "shell/app_services.h"
#include "shell/app_state.h"
#include "shell/mcp_process_manager.h"
#include "storage/app_database.h"
#include "support/fake_notification_service.h"
#include "support/fake_relay.h"
#include "support/fake_service_api.h"
#include "support/fake_status_notifier_watcher.h"
#include "support/isolated_home.h"
#include "support/local_http_service.h"
#include "views/commands/update_window.h"
#include "views/commands/updater_controller.h"
#include "views/common/switch_button.h"
#include "views/main_window/content_view.h"
#include "views/settings/mcp_settings_view.h"
#include "views/tray/menu_bar_controller.h"
#include "views/tray/menu_bar_popover.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QMenuBar>
#include <QMessageBox>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

using namespace velquist;
using namespace velquist::testing;

namespace {

WebhookApp registeredApp(const QString &slug)
{
    WebhookApp app;
    app.name = slug.toUpper();
    app.slug = slug;
    app.baseRelayId = QStringLiteral("base");
    app.relayId = QStringLiteral("relay-") + slug;
    app.relayUrl = QStringLiteral("https://relay.invalid/") + slug;
    app.cloudStatus = WebhookApp::CloudStatus::registered;
    app.createdAt = QDateTime(QDate(2025, 1, 1), QTime(10, 0), Qt::UTC);
    return app;
}

// The relay has accepted before the client has read the answer; a socket
// still in its handshake is dropped, not closed, so wait for the client too.
bool relaySocketOpen(VelquistApp &app)
{
    return QTest::qWaitFor([&] {
        const auto sockets = app.services()->webSocketManager().findChildren<QWebSocket *>();
        return sockets.size() == 1 && sockets.first()->state() == QAbstractSocket::ConnectedState;
    });
}

// Stores one capture the way the listener does: through the ingester, on a
// thread of its own. Until a notifier is set that thread never needs the GUI
// thread, so the insert ends even while the GUI thread waits.
std::unique_ptr<QThread> startCapture(AppServices &services, const QString &slug)
{
    std::unique_ptr<QThread> thread(QThread::create([&services, slug] {
        QCoro::waitFor(services.ingester().ingest(slug, QStringLiteral("POST"),
                                                  {{QStringLiteral("X-GitHub-Event"), QStringLiteral("push")}},
                                                  QStringLiteral("{}"), QDateTime::currentDateTimeUtc()));
    }));
    thread->start();
    return thread;
}

QStringList actionTexts(const QList<QAction *> &actions)
{
    QStringList texts;
    for (const QAction *action : actions)
        texts.append(action->text());
    return texts;
}

// The entry that reads `text`, its mnemonic left out.
QAction *menuAction(QMainWindow *window, const QString &text)
{
    for (QAction *menu : window->menuBar()->actions()) {
        for (QAction *action : menu->menu()->actions()) {
            if (QString(action->text()).remove(u'&') == text)
                return action;
        }
    }
    return nullptr;
}

// Runs the application's event loop until something calls exit; `during`
// runs first, from inside the loop.
void runEventLoop(const std::function<void()> &during)
{
    QTimer::singleShot(0, qApp, during);
    QTimer::singleShot(20000, qApp, [] { QCoreApplication::exit(2); }); // a stuck test ends
    QCOMPARE(QApplication::exec(), 0);
}

} // namespace

class TestVelquistApp : public QObject
{
    Q_OBJECT

    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<FakeServiceAPI> m_api;
    std::unique_ptr<FakeRelay> m_relay;
    std::unique_ptr<LocalHttpService> m_feed;
    // Before any tray icon: Qt asks once per run whether a tray exists.
    std::optional<FakeStatusNotifierWatcher> m_watcher;

    VelquistApp::Options options() const
    {
        VelquistApp::Options options;
        options.listenerPort = 0;
        options.databasePath = m_home->filePath(QStringLiteral("velquist.sqlite"));
        // As the installed program does.
        options.notifications.runsFromBundle = [] { return true; };
        return options;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!qEnvironmentVariableIsSet("VELQUIST_PRIVATE_SESSION_BUS"))
            QSKIP("runs only on a private session bus (CTest starts it under dbus-run-session)");
        m_watcher.emplace();
        QVERIFY(m_watcher->isRegistered());
    }

    void init()
    {
        m_home = std::make_unique<IsolatedHome>();
        QVERIFY(m_home->isValid());
        m_api = std::make_unique<FakeServiceAPI>();
        m_relay = std::make_unique<FakeRelay>();
        qputenv("VELQUIST_RELAY_ID", "base");
        qputenv("VELQUIST_RELAY_TOKEN", "secret-token");
        qputenv("VELQUIST_API_BASE_URL", m_api->baseURL(QStringLiteral("/v1/")).toEncoded());
        qputenv("VELQUIST_WS_BASE_URL", m_relay->baseURL().toUtf8());
        m_feed = std::make_unique<LocalHttpService>();
        m_feed->setResponse(CannedResponse::reply(200, "{\"version\": \"0.0.1\", \"url\": \"https://example.org/v\"}"));
        qputenv("VELQUIST_UPDATE_FEED_URL", m_feed->url(QStringLiteral("/latest.json")).toEncoded());
        // Settings outlive the per-test home: the folder is fixed at first use.
        const auto defaults = openUserDefaults();
        defaults->remove(QLatin1String(MCPProcessManager::kEnabledKey));
        defaults->remove(QLatin1String(SoftwareUpdater::kLastCheckKey));
    }

    void cleanup()
    {
        m_feed.reset();
        m_relay.reset();
        m_api.reset();
        m_home.reset();
    }

    void aDatabaseThatCannotBeOpenedShowsTheAlertAndStartsNothing()
    {
        // The data folder is a file: neither folder nor database can be made.
        QFile blocker(m_home->dataHome());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        QString text, informative;
        QStringList buttons;
        QTimer::singleShot(0, this, [&] {
            QTRY_VERIFY(qobject_cast<QMessageBox *>(QApplication::activeModalWidget()));
            auto *alert = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QCOMPARE(alert->icon(), QMessageBox::Critical);
            text = alert->text();
            informative = alert->informativeText();
            for (QAbstractButton *button : alert->buttons())
                buttons.append(button->text());
            alert->buttons().constFirst()->click();
        });
        VelquistApp::Options standardPlace = options();
        standardPlace.databasePath.clear();
        VelquistApp app(standardPlace);

        QCOMPARE(text, QStringLiteral("Velquist Failed to Start"));
        QVERIFY2(
            informative.startsWith("Could not initialize the database: SQLite error 14: could not create the folder "),
            qPrintable(informative));
        QCOMPARE(buttons, QStringList{"Quit"});
        QVERIFY(!app.isStarted());
        QVERIFY(!app.appState());
        QVERIFY(app.mainWindows().isEmpty());
        QVERIFY(QApplication::topLevelWidgets().isEmpty()
                || std::none_of(QApplication::topLevelWidgets().cbegin(), QApplication::topLevelWidgets().cend(),
                                [](QWidget *widget) { return widget->isVisible(); }));
    }

    // The ingester announces nothing until the event loop has run the
    // hand-off; from then on every stored capture is posted.
    void onlyCapturesAfterTheHandOffAreAnnounced()
    {
        FakeNotificationService notifications;
        QVERIFY(notifications.isRegistered());
        AppDatabase(options().databasePath).insertApp(registeredApp("shop"));

        VelquistApp app(options());
        QVERIFY(app.isStarted());
        QCOMPARE(app.appState()->notificationCoordinator(), app.notificationCoordinator());
        // Blocks the GUI thread: the hand-off cannot run meanwhile.
        QVERIFY(startCapture(*app.services(), "shop")->wait(10000));
        QVERIFY(app.services()->database().payload(1).has_value());

        QCoreApplication::processEvents(); // the hand-off
        const std::unique_ptr<QThread> second = startCapture(*app.services(), "shop");
        // The announcement runs on the GUI thread.
        QVERIFY(QTest::qWaitFor([&] { return second->isFinished(); }, 10000));
        QVERIFY(notifications.waitForNotifications(1));
        // The coordinator counts what it posted: one, the second capture.
        QTRY_COMPARE(app.notificationCoordinator()->delivered().size(), 1);
        const QList<ReceivedNotification> posted = notifications.notifications();
        QCOMPARE(posted.size(), 1);
        QCOMPARE(posted.first().summary, QStringLiteral("SHOP"));
        QCOMPARE(posted.first().body, QString::fromUtf8("push \u2014 POST"));
        QTRY_COMPARE(app.notificationCoordinator()->delivered().size(), 1);
        QCOMPARE(app.notificationCoordinator()->delivered().value(posted.first().id).userInfo.value("payload_id"),
                 QVariant::fromValue<qint64>(2));

        // A click on it shows that payload in the open window.
        ContentView *window = app.openMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        notifications.invokeAction(posted.first().id, QStringLiteral("default"));
        QTRY_COMPARE(app.appState()->selectedPayloadId(), std::optional<qint64>(2));
        QCOMPARE(app.appState()->selectedAppId(), app.appState()->apps().constFirst().id);
    }

    void theSettingsWindowIsTheMcpPane()
    {
        VelquistApp app(options());
        ContentView *window = app.openMainWindow();
        menuAction(window, "Settings...")->trigger();
        auto *pane = qobject_cast<MCPSettingsView *>(app.settingsWindow());
        QVERIFY(pane);
        QVERIFY(QTest::qWaitForWindowExposed(pane));
        QVERIFY(pane->isWindow());

        // Its switch is the application's MCP switch.
        QCOMPARE(app.services()->mcpManager().status(), MCPProcessManager::Status::disabled);
        pane->enableSwitch()->click();
        QCOMPARE(app.services()->mcpManager().status(), MCPProcessManager::Status::enabled);

        pane->close();
        menuAction(window, "Settings...")->trigger();
        QCOMPARE(app.settingsWindow(), pane);
        QVERIFY(pane->isVisible());

        // Escape and the Close Window keys close it, as they close a dialog.
        for (const QKeySequence &keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
            menuAction(window, "Settings...")->trigger();
            QVERIFY(QTest::qWaitForWindowActive(pane));
            QTest::keySequence(pane, keys);
            QVERIFY2(!pane->isVisible(), qPrintable(keys.toString()));
        }
        QVERIFY(window->isVisible());
    }

    // The menu commands sit in every main window's menus; the updater runs
    // from start-up, and "Check for Updates..." reaches its feed.
    void menusHoldTheCommandsAndTheUpdaterRuns()
    {
        VelquistApp app(options());
        QVERIFY(m_feed->waitForRequests(1)); // the daily check, due at first start
        QVERIFY(app.updater());
        ContentView *window = app.openMainWindow();

        QStringList menus;
        for (QAction *menu : window->menuBar()->actions())
            menus.append(menu->text());
        QCOMPARE(menus, (QStringList{"&File", "&View", "&Navigate", "&Payload", "&Help"}));
        const QList<QAction *> top = window->menuBar()->actions();
        // Every entry carries a mnemonic, unique within its menu.
        QCOMPARE(actionTexts(top[0]->menu()->actions()),
                 (QStringList{"New &Window", "New &App", "", "&Settings...", "", "&Close Window", "&Quit"}));
        QCOMPARE(actionTexts(top[1]->menu()->actions()), QStringList{"&Hide Sidebar"});
        QCOMPARE(top[1]->menu()->actions().constFirst(), window->sidebarToggle());
        QCOMPARE(actionTexts(top[2]->menu()->actions()), QStringList{"&Focus Payload Search"});
        QCOMPARE(actionTexts(top[3]->menu()->actions()), QStringList{"&Replay Selected Payload"});
        QCOMPARE(actionTexts(top[4]->menu()->actions()),
                 (QStringList{"&About Velquist", "Check for &Updates...", "Send &Feedback..."}));

        menuAction(window, "New App")->trigger();
        QVERIFY(app.appState()->isShowingCreation());

        QAction *check = menuAction(window, "Check for Updates...");
        QTRY_VERIFY(check->isEnabled());
        check->trigger();
        QVERIFY(app.updater()->window());
        QVERIFY(m_feed->waitForRequests(2));
    }

    void quitRunsTheShutdownOfEveryOpenWindow()
    {
        AppDatabase(options().databasePath).insertApp(registeredApp("shop"));
        VelquistApp app(options());
        QVERIFY(app.isStarted());
        ContentView *first = app.openMainWindow();
        menuAction(first, "New Window")->trigger();
        QCOMPARE(app.mainWindows().size(), 2);
        QVERIFY(m_relay->waitForOpenConnections(1, "shop"));
        QVERIFY(relaySocketOpen(app));
        LocalListener &listener = app.services()->localListener();
        QVERIFY(listener.isRunning());
        QSignalSpy stopped(&listener, &LocalListener::isRunningChanged);

        // The relay answers the close from this thread: the quit waits for
        // it in the event loop, not after it.
        runEventLoop([&] { menuAction(first, "Quit")->trigger(); });

        QVERIFY(!listener.isRunning());
        QCOMPARE(stopped.size(), 1);
        QCOMPARE(app.services()->webSocketManager().closingSocketCount(), 0);
        QVERIFY(m_relay->waitForClosedConnections(1));
        QCOMPARE(m_relay->connections().size(), 1);
        QCOMPARE(m_relay->connections().first().clientCloseCode, std::optional<int>(1000));
    }

    void closingTheLastWindowKeepsRunningAndQuitThenDoesNothing()
    {
        AppDatabase(options().databasePath).insertApp(registeredApp("shop"));
        VelquistApp app(options());
        ContentView *window = app.openMainWindow();
        QVERIFY(m_relay->waitForOpenConnections(1, "shop"));

        QVERIFY(!QApplication::quitOnLastWindowClosed());
        bool stillRunning = false;
        runEventLoop([&] {
            // Once the window is gone, the loop still runs its next task.
            connect(window, &QObject::destroyed, qApp, [&] {
                QTimer::singleShot(0, qApp, [&] {
                    stillRunning = true;
                    QCoreApplication::exit(0);
                });
            });
            window->close();
        });
        QVERIFY(stillRunning);
        QVERIFY(app.mainWindows().isEmpty());
        QVERIFY(app.services()->localListener().isRunning());
        QCOMPARE(app.services()->webSocketManager().connectionState(QStringLiteral("shop")),
                 WebSocketManager::ConnectionState::connected);
        QCOMPARE(m_relay->openConnectionCount("shop"), 1);
    }

    void activationBringsAWindowAndOpensOneOnlyWhenNoneIsOpen()
    {
        VelquistApp app(options());
        QVERIFY(app.mainWindows().isEmpty());
        app.activate();
        QCOMPARE(app.mainWindows().size(), 1);
        QPointer<ContentView> window = app.mainWindows().first();
        QVERIFY(QTest::qWaitForWindowExposed(window));

        app.activate({{"activation-token", "t"}});
        QCOMPARE(app.mainWindows().size(), 1);

        window->close();
        QTRY_VERIFY(app.mainWindows().isEmpty());
        QVERIFY(!window);
        app.activate();
        QCOMPARE(app.mainWindows().size(), 1);
    }
};

QTEST_MAIN(TestVelquistApp)
#include "tst_velquist_app.moc"
