// SPDX-License-Identifier: MIT
// What runs each time a main window shows, on a real display: the tray item
// needs a windowing system that Qt's offscreen platform does not give.
#include "app/velquist_app.h"
#include "views/main_window/content_view.h"
#include "views/tray/menu_bar_controller.h"
#include "views/tray/menu_bar_popover.h"

#include "support/fake_notification_service.h"
#include "support/fake_status_notifier_watcher.h"
#include "support/isolated_home.h"
#include "support/local_http_service.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QTest>

using namespace velquist;
using namespace velquist::testing;

class TestMainWindowAppearance : public QObject
{
    Q_OBJECT

    std::optional<IsolatedHome> m_home;
    // Before any tray icon: Qt asks once per run whether a tray exists.
    std::optional<FakeStatusNotifierWatcher> m_watcher;
    std::optional<LocalHttpService> m_feed;

private Q_SLOTS:
    void initTestCase()
    {
        if (!qEnvironmentVariableIsSet("VELQUIST_PRIVATE_SESSION_BUS"))
            QSKIP("runs only on a private session bus with a display (CTest starts both)");
        m_home.emplace();
        QVERIFY(m_home->isValid());
        m_feed.emplace();
        m_feed->setResponse(CannedResponse::reply(404));
        qputenv("VELQUIST_UPDATE_FEED_URL", m_feed->url(QStringLiteral("/latest.json")).toEncoded());
        m_watcher.emplace();
        QVERIFY(m_watcher->isRegistered());
        QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
    }

    // The tray item comes with the first window and stays the only one;
    // every showing asks the notification service again.
    void trayItemOnceAndNotificationsAtEveryShowing()
    {
        FakeNotificationService notifications;
        QVERIFY(notifications.isRegistered());
        VelquistApp::Options options;
        options.listenerPort = 0;
        options.databasePath = m_home->filePath(QStringLiteral("velquist.sqlite"));
        options.notifications.runsFromBundle = [] { return true; };
        VelquistApp app(options);
        QVERIFY(app.isStarted());
        QVERIFY(!app.menuBarController());
        QVERIFY(m_watcher->registeredItems().isEmpty());

        QPointer<ContentView> window = app.openMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        MenuBarController *tray = app.menuBarController();
        QVERIFY(tray);
        QVERIFY(tray->statusItem());
        QVERIFY(m_watcher->waitForItems(1));
        QTRY_COMPARE(notifications.getCapabilitiesCalls(), 1);
        QVERIFY(app.notificationCoordinator()->isConfigured());

        // The tray popover's row leads to the window through the same state.
        QVERIFY(m_watcher->activateItem(m_watcher->registeredItems().constFirst()));
        QTRY_VERIFY(tray->popover()->isVisible());
        tray->togglePopover();
        QTRY_VERIFY(!tray->popover()->isVisible());

        window->close();
        QTRY_VERIFY(!window);
        app.activate(); // the desktop's reopen
        QCOMPARE(app.mainWindows().size(), 1);
        QVERIFY(QTest::qWaitForWindowExposed(app.mainWindows().constFirst()));
        QTRY_COMPARE(notifications.getCapabilitiesCalls(), 2);
        // The same controller: its one item, no second one.
        QCOMPARE(app.menuBarController(), tray);
        QCOMPARE(m_watcher->registeredItems().size(), 1);

        // A second window shows too: still the one item.
        app.openMainWindow();
        QTRY_COMPARE(notifications.getCapabilitiesCalls(), 3);
        QCOMPARE(app.menuBarController(), tray);
    }
};

QTEST_MAIN(TestMainWindowAppearance)
#include "tst_main_window_appearance.moc"
