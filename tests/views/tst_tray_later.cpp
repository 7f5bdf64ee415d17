// SPDX-License-Identifier: MIT
#include "views/tray/menu_bar_controller.h"
#include "views/tray/menu_bar_popover.h"

#include "support/app_state_fixture.h"
#include "support/fake_status_notifier_watcher.h"

#include <QSystemTrayIcon>
#include <QTest>

using namespace velquist;
using namespace velquist::testing;
using namespace std::chrono_literals;

// A desktop whose tray starts after the program: the item exists from the
// first window on, with no tray present, so a tray that appears later can
// show it. (Qt 6.4 picks the status-notifier road once per process, when the
// first item is made: a status-notifier host that registers later is not
// told of the item; Qt's XEmbed road docks it once an XEmbed tray appears.)
class TestTrayLater : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!qEnvironmentVariableIsSet("VELQUIST_PRIVATE_SESSION_BUS"))
            QSKIP("runs only on a private session bus with a display (CTest starts both)");
    }

    void theItemIsMadeWithNoTrayPresent()
    {
        IsolatedHome runHome;
        AppStateFixture fixture;
        MenuBarController controller(*fixture.state, fixture.state->mcpManager());
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        QVERIFY(controller.statusItem());
        QVERIFY(controller.statusItem()->isVisible());
        QVERIFY(!controller.templateIcon().isNull());

        // The watcher that registers now finds the program running, its item
        // kept and its popover still reachable.
        FakeStatusNotifierWatcher watcher;
        QVERIFY(watcher.isRegistered());
        QVERIFY(controller.statusItem()->isVisible());
        controller.togglePopover();
        QTRY_VERIFY(controller.popover()->isVisible());
    }
};

QTEST_MAIN(TestTrayLater)
#include "tst_tray_later.moc"
