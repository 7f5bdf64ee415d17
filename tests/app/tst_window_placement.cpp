// SPDX-License-Identifier: MIT
// Where windows and sheets open, on a real X display of 1280 x 720, a screen
// smaller than the main window's usual size: first with no window manager,
// then under openbox, which frames, places and constrains windows as a
// desktop does.
#include "app/velquist_app.h"
#include "shell/app_state.h"
#include "storage/app_database.h"
#include "views/apps/app_settings_view.h"
#include "views/common/window_placement.h"
#include "views/main_window/content_view.h"
#include "views/payloads/payload_list_view.h"
#include "views/replay/replay_view.h"
#include "views/settings/auto_config_sheet.h"
#include "views/settings/mcp_settings_view.h"

#include "support/isolated_home.h"
#include "support/local_http_service.h"

#include <QApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>

using namespace velquist;
using namespace velquist::testing;

namespace {

// Fine for a test, which does not run on the GUI thread of a real program.
bool windowManagerRuns()
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {"-root", "_NET_SUPPORTING_WM_CHECK"});
    return xprop.waitForFinished(5000) && xprop.readAll().contains("window id");
}

QString describe(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Where a window was each time the window system showed it: a window
// placed late is first seen somewhere else and then jumps.
class ExposedFrames : public QObject
{
public:
    explicit ExposedFrames(QWidget *window) : m_window(window) { window->windowHandle()->installEventFilter(this); }

    QList<QRect> frames;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && m_window && m_window->windowHandle()->isExposed())
            frames.append(m_window->frameGeometry());
        return false;
    }

private:
    QPointer<QWidget> m_window;
};

} // namespace

class TestWindowPlacement : public QObject
{
    Q_OBJECT

    std::optional<IsolatedHome> m_home;
    std::optional<LocalHttpService> m_feed;
    QProcess m_windowManager;
    std::unique_ptr<QWidget> m_panel;
    // The screen's available area in the current test.
    QRect m_screen;

    // True once `window`'s frame lies where placedFrame() puts it over
    // `anchor`; a window manager frames and moves a window a moment after
    // it was shown, so this is asked until it holds.
    bool placedOver(QWidget *window, QWidget *anchor, QString *why) const
    {
        const QRect frame = window->frameGeometry();
        const QRect expected = placedFrame(frame.size(), anchor->frameGeometry(), m_screen);
        *why = QStringLiteral("frame %1, expected %2 over %3 on %4")
                   .arg(describe(frame), describe(expected), describe(anchor->frameGeometry()), describe(m_screen));
        const QPoint off = frame.topLeft() - expected.topLeft();
        // Placed before it was framed, as if framed as its anchor is: a
        // frame that turns out a few points unlike the anchor's (a dialog
        // has no resize border) leaves it off by up to that difference
        // rather than moving it once it shows. Integer centres of odd sizes
        // may differ by a point.
        const auto marginsOf = [](const QWidget *widget) {
            const QRect outer = widget->frameGeometry();
            const QRect inner = widget->geometry();
            return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                            outer.bottom() - inner.bottom());
        };
        const QMargins delta = marginsOf(window) - marginsOf(anchor);
        return window->isVisible() && m_screen.contains(frame)
            && qAbs(off.x()) <= qMax(1, qAbs(delta.left()) + qAbs(delta.right()))
            && qAbs(off.y()) <= qMax(1, qAbs(delta.top()) + qAbs(delta.bottom()));
    }

    bool waitPlacedOver(QWidget *window, QWidget *anchor, QString *why) const
    {
        return QTest::qWaitFor([&] { return placedOver(window, anchor, why); }, 5000);
    }

    // Placed from the first moment it showed, at its place now.
    bool firstShownInPlace(const ExposedFrames &seen, QWidget *window, QString *why) const
    {
        if (!QTest::qWaitForWindowExposed(window))
            return false;
        const QRect first = seen.frames.value(0);
        *why = QStringLiteral("first shown at %1, placed at %2")
                   .arg(seen.frames.isEmpty() ? QStringLiteral("nothing") : describe(first),
                        describe(window->frameGeometry()));
        const QPoint off = first.topLeft() - window->frameGeometry().topLeft();
        return !seen.frames.isEmpty() && qAbs(off.x()) <= 1 && qAbs(off.y()) <= 1;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!qEnvironmentVariableIsSet("VELQUIST_PRIVATE_SESSION_BUS"))
            QSKIP("runs only on a private session bus with a display (CTest starts both)");
        if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty())
            QSKIP("needs openbox and xprop (scripts/setup.sh installs them)");
        QVERIFY(!windowManagerRuns());
        m_home.emplace();
        QVERIFY(m_home->isValid());
        m_feed.emplace();
        m_feed->setResponse(CannedResponse::reply(404));
        qputenv("VELQUIST_UPDATE_FEED_URL", m_feed->url(QStringLiteral("/latest.json")).toEncoded());
        m_screen = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(QGuiApplication::primaryScreen()->geometry().size(), QSize(1280, 720));

        WebhookApp app;
        app.name = QStringLiteral("Stripe");
        app.slug = QStringLiteral("stripe");
        app.appType = WebhookApp::AppType::incoming;
        app.localUrl = QStringLiteral("http://127.0.0.1:9/hooks");
        app.isForwardingEnabled = true;
        app.createdAt = QDateTime::currentDateTimeUtc();
        AppDatabase database(m_home->filePath(QStringLiteral("velquist.sqlite")));
        Payload payload;
        payload.appId = database.insertApp(app);
        payload.method = QStringLiteral("POST");
        payload.headers = QStringLiteral("{}");
        payload.body = QStringLiteral("{\"type\":\"invoice.paid\"}");
        payload.receivedAt = QDateTime::currentDateTimeUtc();
        database.insertPayload(payload);
    }

    void cleanup()
    {
        if (m_panel) {
            m_panel.reset();
            QTRY_COMPARE(QGuiApplication::primaryScreen()->availableGeometry(),
                         QGuiApplication::primaryScreen()->geometry());
        }
    }

    void cleanupTestCase()
    {
        if (m_windowManager.state() != QProcess::NotRunning) {
            m_windowManager.terminate();
            m_windowManager.waitForFinished(5000);
        }
    }

    void placedFrameCentresAndKeepsOnScreen_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QRect>("placed");

        const QRect screen(0, 0, 1600, 1000);
        QTest::newRow("centred") << QSize(400, 300) << QRect(200, 100, 1200, 760) << screen
                                 << QRect(600, 330, 400, 300);
        QTest::newRow("anchor below the bottom edge")
            << QSize(400, 300) << QRect(200, 600, 1200, 760) << screen << QRect(600, 700, 400, 300);
        QTest::newRow("anchor past the right edge")
            << QSize(400, 300) << QRect(1000, 100, 1200, 760) << screen << QRect(1200, 330, 400, 300);
        QTest::newRow("anchor past the top left")
            << QSize(400, 300) << QRect(-900, -600, 1200, 760) << screen << QRect(0, 0, 400, 300);
        QTest::newRow("taller than the area: the top shows")
            << QSize(400, 1200) << QRect(200, 100, 1200, 760) << screen << QRect(600, 0, 400, 1200);
        QTest::newRow("a panel above") << QSize(400, 300) << QRect(200, -200, 1200, 500) << QRect(0, 32, 1600, 968)
                                       << QRect(600, 32, 400, 300);
        QTest::newRow("second screen") << QSize(400, 300) << QRect(1700, 900, 1000, 600) << QRect(1600, 0, 1920, 1080)
                                       << QRect(2000, 780, 400, 300);
    }

    void placedFrameCentresAndKeepsOnScreen()
    {
        QFETCH(QSize, size);
        QFETCH(QRect, anchor);
        QFETCH(QRect, area);
        QFETCH(QRect, placed);
        QCOMPARE(placedFrame(size, anchor, area), placed);
    }

    // Every sheet opens centred on its window and wholly on its screen, also
    // when the window reaches to or past the screen's bottom edge, and also
    // when the sheet grows after it opened (the agent sheet detects its
    // tools then). The settings window opens centred on the main window.
    void sheetsAndSettingsOpenOnTheScreen_data()
    {
        QTest::addColumn<bool>("windowManager");
        QTest::addColumn<int>("bottomOverhang");
        QTest::addColumn<int>("panelHeight"); // a panel at the top of the screen

        QTest::newRow("no window manager, window at the bottom edge") << false << 0 << 0;
        QTest::newRow("no window manager, window past the bottom edge") << false << 300 << 0;
        QTest::newRow("openbox, window at the bottom edge") << true << 0 << 0;
        QTest::newRow("openbox, window past the bottom edge") << true << 300 << 0;
        QTest::newRow("openbox, a panel, window at the bottom edge") << true << 0 << 32;
    }

    void sheetsAndSettingsOpenOnTheScreen()
    {
        QFETCH(bool, windowManager);
        QFETCH(int, bottomOverhang);
        QFETCH(int, panelHeight);
        if (windowManager && m_windowManager.state() == QProcess::NotRunning) {
            m_windowManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            m_windowManager.start(QStringLiteral("openbox"), {"--sm-disable"});
            QVERIFY(m_windowManager.waitForStarted(10000));
            QVERIFY(QTest::qWaitFor([] { return windowManagerRuns(); }, 10000));
        }
        QCOMPARE(windowManagerRuns(), windowManager);
        if (panelHeight > 0) {
            // A window that reserves the top of the screen, as a desktop's
            // panel does; the window manager leaves the rest to windows.
            m_panel = std::make_unique<QWidget>();
            m_panel->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
            m_panel->setGeometry(0, 0, QGuiApplication::primaryScreen()->geometry().width(), panelHeight);
            m_panel->show();
            QVERIFY(QTest::qWaitForWindowExposed(m_panel.get()));
            const QString id = QString::number(m_panel->winId());
            const QString strut = QStringLiteral("0,0,%1,0").arg(panelHeight);
            QCOMPARE(QProcess::execute(QStringLiteral("xprop"),
                                       {"-id", id, "-f", "_NET_WM_STRUT", "32c", "-set", "_NET_WM_STRUT", strut}),
                     0);
            QTRY_COMPARE(QGuiApplication::primaryScreen()->availableGeometry().top(), panelHeight);
        }
        m_screen = QGuiApplication::primaryScreen()->availableGeometry();

        VelquistApp::Options options;
        options.listenerPort = 0;
        options.databasePath = m_home->filePath(QStringLiteral("velquist.sqlite"));
        VelquistApp app(options);
        QVERIFY(app.isStarted());
        QTRY_COMPARE(app.appState()->apps().size(), 1);
        ContentView *window = app.openMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // Frame known (under openbox), then moved to reach the bottom edge.
        if (windowManager)
            QTRY_VERIFY(window->frameGeometry() != window->geometry());

        // The main window opens wholly on the screen, as wide as it wants
        // where there is room, and keeps its minimum.
        QTRY_VERIFY2(m_screen.contains(window->frameGeometry()), qPrintable(describe(window->frameGeometry())));
        QCOMPARE(window->width(), ContentView::kIdealSize.width());
        QVERIFY(window->height() < ContentView::kIdealSize.height());
        QCOMPARE(window->minimumSize(), QSize(ContentView::kMinimumWidth, ContentView::kMinimumHeight));
        // Nothing moves it afterwards.
        const QRect opened = window->frameGeometry();
        QTest::qWait(200);
        QCOMPARE(window->frameGeometry(), opened);

        const int frameHeight = window->frameGeometry().height();
        window->move(150, m_screen.bottom() + 1 - frameHeight + bottomOverhang);
        QTRY_COMPARE(window->frameGeometry().bottom(), m_screen.bottom() + bottomOverhang);
        window->activateWindow();
        QTRY_VERIFY(window->isActiveWindow());
        QString why;

        // App creation.
        app.appState()->setIsShowingCreation(true);
        QVERIFY(window->creationSheet());
        ExposedFrames creationSeen(window->creationSheet());
        QVERIFY2(waitPlacedOver(window->creationSheet(), window, &why), qPrintable(why));
        QVERIFY2(firstShownInPlace(creationSeen, window->creationSheet(), &why), qPrintable(why));
        window->creationSheet()->reject();
        QTRY_VERIFY(!window->creationSheet());

        // App settings, from the payload list.
        app.appState()->setSelectedAppId(app.appState()->apps().constFirst().id);
        QTRY_VERIFY(window->payloadList());
        window->payloadList()->settingsAction()->trigger();
        QVERIFY(window->appSettingsSheet());
        ExposedFrames appSettingsSeen(window->appSettingsSheet());
        QVERIFY2(waitPlacedOver(window->appSettingsSheet(), window, &why), qPrintable(why));
        QVERIFY2(firstShownInPlace(appSettingsSeen, window->appSettingsSheet(), &why), qPrintable(why));
        window->appSettingsSheet()->reject();
        QTRY_VERIFY(!window->appSettingsSheet());

        // Edit and replay.
        QTRY_VERIFY(app.appState()->selectedPayloadId());
        window->payloadList()->editReplay(*app.appState()->selectedPayloadId());
        // The payload is read first, off the GUI thread.
        QTRY_VERIFY(window->findChild<ReplayView *>());
        QPointer<ReplayView> replay = window->findChild<ReplayView *>();
        QVERIFY2(waitPlacedOver(replay, window, &why), qPrintable(why));
        replay->reject();
        QTRY_VERIFY(!replay);

        // The settings window over the main window, and the agent sheet over
        // the settings window.
        QTRY_VERIFY(window->isActiveWindow());
        app.showSettingsWindow();
        auto *settings = qobject_cast<MCPSettingsView *>(app.settingsWindow());
        QVERIFY(settings);
        ExposedFrames settingsSeen(settings);
        QVERIFY2(waitPlacedOver(settings, window, &why), qPrintable(why));
        QVERIFY2(firstShownInPlace(settingsSeen, settings, &why), qPrintable(why));
        settings->showAutoConfig();
        QPointer<AutoConfigSheet> agents = settings->autoConfigSheet();
        QVERIFY(agents);
        QVERIFY2(waitPlacedOver(agents, settings, &why), qPrintable(why));
        agents->reject();
        QTRY_VERIFY(!agents);
        settings->close();
    }
};

QTEST_MAIN(TestWindowPlacement)
#include "tst_window_placement.moc"
