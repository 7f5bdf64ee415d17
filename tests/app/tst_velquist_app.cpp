// SPDX-License-Identifier: MIT
#include "app/velquist_app.h"
#include "capture/local_listener.h"
#include "capture/web_socket_manager.h"
#include "shell/app_state.h"
#include "storage/app_database.h"
#include "support/fake_relay.h"
#include "support/fake_service_api.h"
#include "support/isolated_home.h"
#include "views/main_window/content_view.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QMenuBar>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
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
        const auto sockets = app.appState()->webSocketManager().findChildren<QWebSocket *>();
        return sockets.size() == 1 && sockets.first()->state() == QAbstractSocket::ConnectedState;
    });
}

QAction *menuAction(QMainWindow *window, const QString &text)
{
    for (QAction *menu : window->menuBar()->actions()) {
        for (QAction *action : menu->menu()->actions()) {
            if (action->text() == text)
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

    VelquistApp::Options options() const
    {
        return {.listenerPort = 0, .databasePath = m_home->filePath(QStringLiteral("velquist.sqlite"))};
    }

private Q_SLOTS:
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
    }

    void cleanup()
    {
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
        VelquistApp app({.listenerPort = 0, .databasePath = {}});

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
        LocalListener &listener = app.appState()->localListener();
        QVERIFY(listener.isRunning());
        QSignalSpy stopped(&listener, &LocalListener::isRunningChanged);

        runEventLoop([&] { menuAction(first, "Quit")->trigger(); });
        app.finishClosingConnections(std::chrono::seconds(5));

        QVERIFY(!listener.isRunning());
        QCOMPARE(stopped.size(), 1); // the second window's run found it stopped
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

        bool stillRunning = false;
        runEventLoop([&] {
            window->close();
            QTimer::singleShot(200, qApp, [&] {
                stillRunning = true;
                QCoreApplication::exit(0);
            });
        });
        QVERIFY(stillRunning);
        QVERIFY(app.mainWindows().isEmpty());
        QVERIFY(app.appState()->localListener().isRunning());
        QTest::qWait(100);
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
