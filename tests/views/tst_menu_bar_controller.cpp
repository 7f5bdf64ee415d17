// SPDX-License-Identifier: MIT
#include "platform/user_defaults.h"
#include "shell/mcp_process_manager.h"
#include "views/common/appearance.h"
#include "views/common/label.h"
#include "views/common/palette.h"
#include "views/common/status_dot.h"
#include "views/common/switch_button.h"
#include "views/common/symbol_view.h"
#include "views/settings/mcp_settings_view.h"
#include "views/tray/menu_bar_controller.h"
#include "views/tray/menu_bar_popover.h"

#include "support/app_state_fixture.h"
#include "support/fake_status_notifier_watcher.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

using namespace velquist;
using namespace velquist::testing;
using namespace std::chrono_literals;

namespace {

// How green an icon is: the share of its visible pixels whose green clearly
// leads red and blue.
double greenShare(const QImage &image)
{
    // Pixels with alpha under 128 are skipped. A visible pixel counts as green only if its green
    // beats both red and blue by more than 40, so (0,200,0) counts and (140,140,140) does not.
    int visible = 0;
    int green = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() < 128)
                continue;
            ++visible;
            if (pixel.green() > pixel.red() + 40 && pixel.green() > pixel.blue() + 40)
                ++green;
        }
    }
    // An image with no visible pixel gives 0.0 instead of dividing by zero.
    return visible ? double(green) / visible : 0.0;
}

} // namespace

class TestMenuBarController : public QObject
{
    Q_OBJECT

    std::optional<IsolatedHome> m_runHome;
    // Before any tray icon: Qt asks once whether a host exists.
    std::optional<FakeStatusNotifierWatcher> m_watcher;

    // The item's largest icon as the desktop reads it over the bus.
    QImage itemIcon(const QString &item) const
    {
        // A null image has width 0, so the first image with any width replaces it. An empty list
        // gives a null image.
        const QList<QImage> images = m_watcher->itemIconPixmaps(item);
        QImage largest;
        for (const QImage &image : images) {
            if (image.width() > largest.width())
                largest = image;
        }
        return largest;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The test needs a private session bus and a display. Without both, the whole case is
        // skipped.
        if (!qEnvironmentVariableIsSet("VELQUIST_PRIVATE_SESSION_BUS"))
            QSKIP("runs only on a private session bus with a display (CTest starts both)");
        m_runHome.emplace();
        // The watcher is registered before any tray icon exists, since Qt checks only once whether
        // a host is present.
        m_watcher.emplace();
        QVERIFY(m_watcher->isRegistered());
        QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
    }

    void init() { openUserDefaults()->remove(QLatin1String(MCPProcessManager::kEnabledKey)); }

    // Tint results for four source pixels: transparent, opaque grey, half-transparent dark, and
    // opaque white.
    void tintedIconColoursOnlyOpaquePixels()
    {
        QImage source(4, 1, QImage::Format_ARGB32);
        source.setPixelColor(0, 0, QColor(0, 0, 0, 0));
        source.setPixelColor(1, 0, QColor(140, 140, 140, 255));
        source.setPixelColor(2, 0, QColor(10, 10, 10, 128));
        source.setPixelColor(3, 0, QColor(255, 255, 255, 255));
        const QImage tinted =
            MenuBarController::tintedIcon(source, QColor(0, 200, 0)).convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(tinted.pixelColor(0, 0).alpha(), 0);
        // The opaque pixels become the tint exactly, whatever their own colour was, grey or white.
        QCOMPARE(tinted.pixelColor(1, 0), QColor(0, 200, 0));
        QCOMPARE(tinted.pixelColor(2, 0).alpha(), 128);
        // The half-transparent pixel keeps alpha 128, and its green may be off by up to 2 from
        // rounding.
        QVERIFY(qAbs(tinted.pixelColor(2, 0).green() - 200) <= 2);
        QCOMPARE(tinted.pixelColor(3, 0), QColor(0, 200, 0));
    }

    // The item registers, Activate from the bus opens and then closes the
    // popover, and the icon follows the listening state through the poll.
    void itemOnTheBus()
    {
        AppStateFixture fixture;
        // The watcher is shared by the whole run, so the new item is found by counting past the
        // ones already there and taking the last.
        const int before = m_watcher->registeredItems().size();
        MenuBarController controller(*fixture.state, fixture.state->mcpManager());
        QVERIFY(controller.statusItem());
        QVERIFY(!controller.templateIcon().isNull());
        QVERIFY(m_watcher->waitForItems(before + 1));
        const QString item = m_watcher->registeredItems().constLast();

        QCOMPARE(m_watcher->itemProperty(item, QStringLiteral("Status")), QVariant(QStringLiteral("Active")));
        QVERIFY(!itemIcon(item).isNull());
        // With no listening app the icon has no green pixel.
        QCOMPARE(greenShare(itemIcon(item)), 0.0);
        QVERIFY(!controller.isShowingActiveIcon());

        // Two activations from the bus toggle the popover open and then shut.
        QVERIFY(m_watcher->activateItem(item));
        QTRY_VERIFY(controller.popover()->isVisible());
        QVERIFY(m_watcher->activateItem(item));
        QTRY_VERIFY(!controller.popover()->isVisible());

        const WebhookApp app = fixture.addApp(QStringLiteral("Orders"));
        // The spy is attached before listening starts, so a change that comes early is still
        // recorded.
        QSignalSpy iconChanged(&controller, &MenuBarController::iconChanged);
        fixture.setListening(*app.id, true);
        QTRY_VERIFY(fixture.state->hasListeningApps());
        QElapsedTimer sinceListening;
        sinceListening.start();
        // The change may come while the state is awaited above.
        QTRY_VERIFY_WITH_TIMEOUT(!iconChanged.isEmpty(), 2000);
        // One poll interval, with room for a loaded machine.
        QVERIFY2(sinceListening.elapsed() < 1000, qPrintable(QString::number(sinceListening.elapsed())));
        QVERIFY(controller.isShowingActiveIcon());
        // The copy of the icon on the bus can lag behind the controller, so this waits until more
        // than 90% of its visible pixels are green.
        QTRY_VERIFY(greenShare(itemIcon(item)) > 0.9);

        iconChanged.clear();
        fixture.setListening(*app.id, false);
        QTRY_VERIFY_WITH_TIMEOUT(!iconChanged.isEmpty(), 2000);
        QVERIFY(!controller.isShowingActiveIcon());
        // Turning listening off brings back the icon with no green.
        QTRY_COMPARE(greenShare(itemIcon(item)), 0.0);
    }

    void popoverRows()
    {
        AppStateFixture fixture;
        MenuBarController controller(*fixture.state, fixture.state->mcpManager());
        MenuBarPopover *popover = controller.popover();
        QVERIFY(popover->rows().isEmpty());
        QVERIFY(popover->emptyState()->isVisibleTo(popover));

        const QString longName = QStringLiteral("A very long app name that would never fit into the popover");
        fixture.addApp(QStringLiteral("Payments"), true, WebhookApp::AppType::outgoing);
        fixture.addApp(longName, false, WebhookApp::AppType::incoming);
        // Rows appear after the apps are added, so the count is awaited.
        QTRY_COMPARE(popover->rows().size(), 2);
        QVERIFY(!popover->emptyState()->isVisibleTo(popover));
        controller.togglePopover();
        QTRY_VERIFY(popover->isVisible());
        QCOMPARE(popover->width(), MenuBarPopover::kWidth);

        // Rows follow the order the apps were added: Payments first.
        MenuBarAppRow *outgoing = popover->rows()[0];
        QCOMPARE(outgoing->nameLabel()->fullText(), QStringLiteral("Payments"));
        QCOMPARE(outgoing->stateLabel()->text(), QStringLiteral("Active"));
        QCOMPARE(outgoing->dot()->currentColor(), Palette::green());
        QCOMPARE(outgoing->arrow()->symbol(), QStringLiteral("arrow.up.circle"));
        // The arrow's colour is a callable, so it is invoked to read the current value.
        QCOMPARE(outgoing->arrow()->color()(), Palette::blue());

        MenuBarAppRow *incoming = popover->rows()[1];
        QCOMPARE(incoming->stateLabel()->text(), QStringLiteral("Paused"));
        QCOMPARE(incoming->dot()->currentColor(), StandardColor::gray());
        QCOMPARE(incoming->arrow()->symbol(), QStringLiteral("arrow.down.circle"));
        QCOMPARE(incoming->arrow()->color()(), Palette::green());
        // One line: the long name is cut, the row keeps the height of the other.
        QCOMPARE(incoming->nameLabel()->fullText(), longName);
        QVERIFY(incoming->nameLabel()->text() != longName);
        QCOMPARE(incoming->height(), outgoing->height());
        // The cut row stays inside the popover's width.
        QVERIFY(incoming->geometry().right() < popover->width());
        controller.togglePopover();
        QTRY_VERIFY(!popover->isVisible());
    }

    // The popover keeps its size however many apps there are: the list
    // scrolls between the title and the MCP row, which always shows. Names
    // come from outside; their controls show as escapes.
    void manyAppsScrollAndTheSwitchStays()
    {
        AppStateFixture fixture;
        // 39 padded names, App 00 to App 38, plus one with control characters make 40 rows.
        for (int i = 0; i < 39; ++i)
            fixture.addApp(QStringLiteral("App %1").arg(i, 2, 10, QLatin1Char('0')));
        fixture.addApp(QStringLiteral("Pay\u202Eevil\u001B"));
        MenuBarController controller(*fixture.state, fixture.state->mcpManager());
        MenuBarPopover *popover = controller.popover();
        QCOMPARE(popover->rows().size(), 40);
        QCOMPARE(popover->rows().constLast()->nameLabel()->fullText(), QStringLiteral("Pay\\u202Eevil\\u001B"));

        controller.togglePopover();
        QTRY_VERIFY(popover->isVisible());
        // Even with 40 apps the popover keeps its fixed size.
        QCOMPARE(popover->size(), QSize(MenuBarPopover::kWidth, MenuBarPopover::kHeight));
        QScrollBar *scroll = popover->appList()->verticalScrollBar();
        // A scroll maximum above zero means the list overflows and must scroll.
        QVERIFY(scroll->maximum() > 0);
        const QRect inside = popover->rect();
        // The switch's rectangle in popover coordinates must lie fully inside the popover.
        const QRect mcpSwitch(popover->mcpSwitch()->mapTo(popover, QPoint(0, 0)), popover->mcpSwitch()->size());
        QVERIFY(popover->mcpSwitch()->isVisible());
        QVERIFY2(inside.contains(mcpSwitch),
                 qPrintable(QStringLiteral("switch at %1,%2").arg(mcpSwitch.x()).arg(mcpSwitch.y())));

        // The last row scrolls into view; the switch still works.
        popover->appList()->ensureWidgetVisible(popover->rows().constLast());
        // Scrolling to the last row moves the list, yet the switch below it still takes the click.
        QVERIFY(scroll->value() > 0);
        QTest::mouseClick(popover->mcpSwitch(), Qt::LeftButton);
        QCOMPARE(fixture.state->mcpManager().status(), MCPProcessManager::Status::enabled);
        controller.togglePopover();
        QTRY_VERIFY(!popover->isVisible());
    }

    void clickingARowShowsTheApp()
    {
        AppStateFixture fixture;
        const WebhookApp app = fixture.addApp(QStringLiteral("Orders"));
        // A payload is selected beforehand, to check that clicking a row clears it.
        fixture.state->setSelectedPayloadId(5);
        MenuBarController controller(*fixture.state, fixture.state->mcpManager());
        controller.togglePopover();
        MenuBarPopover *popover = controller.popover();
        QTRY_VERIFY(popover->isVisible());
        QTRY_COMPARE(popover->rows().size(), 1);
        QTest::mouseClick(popover->rows().first(), Qt::LeftButton, {}, QPoint(200, 8));
        QTRY_VERIFY(!popover->isVisible());
        QCOMPARE(fixture.state->selectedAppId(), app.id);
        QVERIFY(!fixture.state->selectedPayloadId());
        // Showing the app makes exactly two activation calls, in this order.
        QCOMPARE(fixture.activation.calls, (QStringList{"activate", "front"}));
    }

    // The popover's switch and the settings pane's are one switch.
    void mcpSwitchIsShared()
    {
        AppStateFixture fixture;
        MenuBarController controller(*fixture.state, fixture.state->mcpManager());
        // The settings view is never shown, yet it still follows the shared manager.
        MCPSettingsView settings(fixture.state->mcpManager());
        MenuBarPopover *popover = controller.popover();
        controller.togglePopover();
        QTRY_VERIFY(popover->isVisible());
        QVERIFY(!popover->mcpSwitch()->isChecked());
        QCOMPARE(popover->mcpDot()->currentColor(), StatusDot::dimmed());

        QTest::mouseClick(popover->mcpSwitch(), Qt::LeftButton);
        QCOMPARE(fixture.state->mcpManager().status(), MCPProcessManager::Status::enabled);
        QCOMPARE(openUserDefaults()->value(QLatin1String(MCPProcessManager::kEnabledKey)), QVariant(true));
        QCOMPARE(popover->mcpDot()->currentColor(), Palette::green());
        QVERIFY(settings.enableSwitch()->isChecked());
        QCOMPARE(settings.statusLabel()->text(), QStringLiteral("Enabled"));

        QTest::mouseClick(settings.enableSwitch(), Qt::LeftButton);
        QVERIFY(!popover->mcpSwitch()->isChecked());
        // Turning the switch off from the settings view also stores false and unchecks the
        // popover's switch.
        QCOMPARE(openUserDefaults()->value(QLatin1String(MCPProcessManager::kEnabledKey)), QVariant(false));
    }
};

QTEST_MAIN(TestMenuBarController)
#include "tst_menu_bar_controller.moc"
