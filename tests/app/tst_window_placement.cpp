// SPDX-License-Identifier: MIT
// Where sheets and the settings window open, on a real X display of
// 1600 x 1000: first with no window manager, then under openbox, which
// frames, places and constrains windows as a desktop does.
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

} // namespace

class TestWindowPlacement : public QObject
{
    Q_OBJECT

    std::optional<IsolatedHome> m_home;
    std::optional<LocalHttpService> m_feed;
    QProcess m_windowManager;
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
        // Integer centres of odd sizes may differ by a point.
        return window->isVisible() && m_screen.contains(frame) && qAbs(off.x()) <= 1 && qAbs(off.y()) <= 1;
    }

    bool waitPlacedOver(QWidget *window, QWidget *anchor, QString *why) const
    {
        return QTest::qWaitFor([&] { return placedOver(window, anchor, why); }, 5000);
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
        QCOMPARE(QGuiApplication::primaryScreen()->geometry().size(), QSize(1600, 1000));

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

        QTest::newRow("no window manager, window at the bottom edge") << false << 0;
        QTest::newRow("no window manager, window past the bottom edge") << false << 300;
        QTest::newRow("openbox, window at the bottom edge") << true << 0;
        QTest::newRow("openbox, window past the bottom edge") << true << 300;
    }

    void sheetsAndSettingsOpenOnTheScreen()
    {
        QFETCH(bool, windowManager);
        QFETCH(int, bottomOverhang);
        if (windowManager && m_windowManager.state() == QProcess::NotRunning) {
            m_windowManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            m_windowManager.start(QStringLiteral("openbox"), {"--sm-disable"});
            QVERIFY(m_windowManager.waitForStarted(10000));
            QVERIFY(QTest::qWaitFor([] { return windowManagerRuns(); }, 10000));
        }
        QCOMPARE(windowManagerRuns(), windowManager);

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
        const int frameHeight = window->frameGeometry().height();
        window->move(150, m_screen.bottom() + 1 - frameHeight + bottomOverhang);
        QTRY_COMPARE(window->frameGeometry().bottom(), m_screen.bottom() + bottomOverhang);
        window->activateWindow();
        QTRY_VERIFY(window->isActiveWindow());
        QString why;

        // App creation.
        app.appState()->setIsShowingCreation(true);
        QTRY_VERIFY(window->creationSheet());
        QVERIFY2(waitPlacedOver(window->creationSheet(), window, &why), qPrintable(why));
        window->creationSheet()->reject();
        QTRY_VERIFY(!window->creationSheet());

        // App settings, from the payload list.
        app.appState()->setSelectedAppId(app.appState()->apps().constFirst().id);
        QTRY_VERIFY(window->payloadList());
        window->payloadList()->settingsAction()->trigger();
        QTRY_VERIFY(window->appSettingsSheet());
        QVERIFY2(waitPlacedOver(window->appSettingsSheet(), window, &why), qPrintable(why));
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
        QVERIFY2(waitPlacedOver(settings, window, &why), qPrintable(why));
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
