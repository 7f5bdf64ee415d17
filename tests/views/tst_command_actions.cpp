// SPDX-License-Identifier: MIT
#include "platform/software_updater.h"
#include "platform/user_defaults.h"
#include "shell/app_state.h"
#include "views/commands/command_actions.h"
#include "views/commands/feedback_address_view.h"
#include "views/commands/update_window.h"
#include "views/commands/updater_controller.h"
#include "views/common/copy_button.h"
#include "views/common/selectable_text.h"

#include "support/app_state_fixture.h"
#include "support/local_http_service.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QUrlQuery>

using namespace velquist;
using namespace velquist::testing;
using namespace std::chrono_literals;

namespace {

// Receives what QDesktopServices::openUrl hands to a scheme.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl &url) { urls.append(url); }
};

std::unique_ptr<SoftwareUpdater> updaterOn(const QUrl &feed, std::chrono::milliseconds timeout = 2s)
{
    SoftwareUpdater::Options options;
    options.feedUrl = feed;
    options.currentVersion = QStringLiteral("1.4.0");
    options.timeout = timeout;
    return std::make_unique<SoftwareUpdater>(options);
}

QByteArray feed(const QByteArray &version)
{
    return "{\"version\":\"" + version + "\",\"url\":\"https://example.org/velquist/" + version + "\"}";
}

} // namespace

class TestCommandActions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QSettings fixes its folder at first use: one home for the whole run,
    // and every test starts as a first run, whose automatic check is due.
    void initTestCase() { m_home.emplace(); }
    void init() { openUserDefaults()->remove(QLatin1String(SoftwareUpdater::kLastCheckKey)); }

    void enabledRules_data()
    {
        QTest::addColumn<bool>("selectApp");
        QTest::addColumn<bool>("appExists");
        QTest::addColumn<bool>("forwarding");
        QTest::addColumn<std::optional<QString>>("localUrl");
        QTest::addColumn<bool>("selectPayload");
        QTest::addColumn<bool>("focusEnabled");
        QTest::addColumn<bool>("replayEnabled");

        const std::optional<QString> url("http://localhost:3000/hook");
        QTest::newRow("nothing selected") << false << true << true << url << false << false << false;
        QTest::newRow("forwarding ready") << true << true << true << url << true << true << true;
        QTest::newRow("forwarding off") << true << true << false << url << true << true << false;
        QTest::newRow("no local URL") << true << true << true << std::optional<QString>() << true << true << false;
        QTest::newRow("empty local URL counts")
            << true << true << true << std::optional<QString>("") << true << true << true;
        QTest::newRow("no payload selected") << true << true << true << url << false << true << false;
        QTest::newRow("selected id names no app") << true << false << true << url << true << true << false;
    }

    void enabledRules()
    {
        QFETCH(bool, selectApp);
        QFETCH(bool, appExists);
        QFETCH(bool, forwarding);
        QFETCH(std::optional<QString>, localUrl);
        QFETCH(bool, selectPayload);
        QFETCH(bool, focusEnabled);
        QFETCH(bool, replayEnabled);

        AppStateFixture fixture;
        WebhookApp app;
        app.name = QStringLiteral("Shop");
        app.isForwardingEnabled = forwarding;
        app.localUrl = localUrl;
        app = fixture.addApp(app);
        CommandActions actions(*fixture.state, nullptr);
        QVERIFY(actions.newApp()->isEnabled());
        QVERIFY(!actions.focusPayloadSearch()->isEnabled());
        QVERIFY(!actions.replaySelectedPayload()->isEnabled());
        QVERIFY(!actions.checkForUpdates()->isEnabled()); // no updater
        QVERIFY(actions.sendFeedback()->isEnabled());

        if (selectApp)
            fixture.state->setSelectedAppId(appExists ? *app.id : *app.id + 100);
        if (selectPayload)
            fixture.state->setSelectedPayloadId(77); // no such row: not read
        QCOMPARE(actions.focusPayloadSearch()->isEnabled(), focusEnabled);
        QCOMPARE(actions.replaySelectedPayload()->isEnabled(), replayEnabled);
        QVERIFY(actions.newApp()->isEnabled());
    }

    void shortcutsAndPlacement()
    {
        AppStateFixture fixture;
        AppState &state = *fixture.state;
        QMainWindow window;
        QMenu *file = window.menuBar()->addMenu(QStringLiteral("File"));
        file->addAction(QStringLiteral("New Window"));
        file->addSeparator();
        file->addAction(QStringLiteral("Close Window"));
        QMenu *help = window.menuBar()->addMenu(QStringLiteral("Help"));
        help->addAction(QStringLiteral("About Velquist"));
        CommandActions actions(state, nullptr);
        actions.addTo(window.menuBar(), file, help);

        QStringList menus;
        for (QAction *menu : window.menuBar()->actions())
            menus.append(menu->text());
        QCOMPARE(menus, (QStringList{"File", "&Navigate", "&Payload", "Help"}));
        QStringList fileEntries;
        for (QAction *entry : file->actions())
            fileEntries.append(entry->isSeparator() ? QStringLiteral("-") : entry->text());
        QCOMPARE(fileEntries, (QStringList{"New Window", "New App", "-", "Close Window"}));
        QStringList helpEntries;
        for (QAction *entry : help->actions())
            helpEntries.append(entry->text());
        QCOMPARE(helpEntries, (QStringList{"About Velquist", "Check for Updates...", "Send Feedback..."}));
        QCOMPARE(actions.newApp()->shortcut(), QKeySequence(QStringLiteral("Ctrl+N")));
        QCOMPARE(actions.focusPayloadSearch()->shortcut(), QKeySequence(QStringLiteral("Ctrl+F")));
        QCOMPARE(actions.replaySelectedPayload()->shortcut(), QKeySequence(QStringLiteral("Ctrl+R")));
        QVERIFY(actions.checkForUpdates()->shortcut().isEmpty());

        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        // Disabled: the shortcut does nothing.
        const QUuid focusToken = state.payloadSearchFocusToken();
        QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(state.payloadSearchFocusToken(), focusToken);

        // Enabled: every use renews the token.
        const WebhookApp app = fixture.addApp(QStringLiteral("Shop"));
        state.setSelectedAppId(*app.id);
        QSignalSpy renewed(&state, &AppState::payloadSearchFocusTokenChanged);
        QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
        QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(renewed.size(), 2);
        QVERIFY(state.payloadSearchFocusToken() != focusToken);

        QSignalSpy creation(&state, &AppState::isShowingCreationChanged);
        QTest::keyClick(&window, Qt::Key_N, Qt::ControlModifier);
        QVERIFY(state.isShowingCreation());
        actions.newApp()->trigger(); // already showing: nothing changes
        QCOMPARE(creation.size(), 1);
    }

    void sendFeedbackOpensTheMailLink()
    {
        AppStateFixture fixture;
        CommandActions actions(*fixture.state, nullptr);
        UrlRecorder mail;
        QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &mail, "open");
        const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("mailto")); });

        actions.sendFeedback()->trigger();
        QCOMPARE(mail.urls.size(), 1);
        const QUrl url = mail.urls.first();
        QCOMPARE(url.toString(QUrl::FullyEncoded),
                 QStringLiteral("mailto:support@velquist.invalid?subject=Velquist%20Feedback"));
        QCOMPARE(url.path(), QStringLiteral("support@velquist.invalid"));
        QCOMPARE(QUrlQuery(url).queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
                 QStringLiteral("Velquist Feedback"));
    }

    // Without a mail program openUrl() fails: the address shows instead,
    // selectable and with a copy button, over the window of the command.
    void feedbackWithoutAMailProgramShowsTheAddress()
    {
        QMainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QList<QUrl> opened;
        const auto noMailProgram = [&](const QUrl &url) {
            opened.append(url);
            return false;
        };
        QPointer<QDialog> view = CommandActions::openFeedbackMail(&window, noMailProgram);
        QCOMPARE(opened.size(), 1);
        QVERIFY(view);
        QTRY_VERIFY(view->isVisible());
        QCOMPARE(view->parentWidget(), &window);
        auto *shown = qobject_cast<FeedbackAddressView *>(view.data());
        QVERIFY(shown);
        QCOMPARE(shown->address()->text(), QStringLiteral("support@velquist.invalid"));
        QVERIFY(shown->address()->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
        QGuiApplication::clipboard()->clear();
        QTest::mouseClick(shown->copyButton(), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("support@velquist.invalid"));
        view->reject();
        QTRY_VERIFY(!view);

        // A mail program that takes the link: nothing more to show.
        QVERIFY(!CommandActions::openFeedbackMail(&window, [](const QUrl &) { return true; }));
    }

    void userCheckShowsItsWindow_data()
    {
        QTest::addColumn<CannedResponse>("response");
        QTest::addColumn<QString>("headline");
        QTest::addColumn<QString>("informative");

        QTest::newRow("newer") << CannedResponse::reply(200, feed("1.5.0")) << "A new version of Velquist is available!"
                               << QString::fromUtf8(
                                      "Velquist 1.5.0 is now available — you have 1.4.0. Would you like to "
                                      "download it now?");
        QTest::newRow("same") << CannedResponse::reply(200, feed("1.4.0")) << QString::fromUtf8("You’re up to date!")
                              << "Velquist 1.4.0 is currently the newest version available.";
        QTest::newRow("malformed") << CannedResponse::reply(200, "[]") << "Update Error!"
                                   << "Velquist could not check for updates: The release feed is malformed.";
        QTest::newRow("slow") << CannedResponse::reply(200, feed("2.0")).withDelay(3s) << "Update Error!"
                              << "Velquist could not check for updates: ";
    }

    void userCheckShowsItsWindow()
    {
        QFETCH(CannedResponse, response);
        QFETCH(QString, headline);
        QFETCH(QString, informative);

        LocalHttpService service;
        service.setResponse(CannedResponse::reply(200, feed("1.4.0")));
        AppStateFixture fixture;
        UpdaterController controller(std::make_unique<UpdateChecks>(updaterOn(service.url(), 1s)));
        QVERIFY(service.waitForRequests(1)); // the automatic check of a first run: quiet
        QTRY_VERIFY(controller.canCheckForUpdates());
        QVERIFY(!controller.window());

        service.setResponse(response);
        CommandActions actions(*fixture.state, &controller);
        QVERIFY(actions.checkForUpdates()->isEnabled());
        actions.checkForUpdates()->trigger();
        QVERIFY(!actions.checkForUpdates()->isEnabled()); // while it runs
        QVERIFY(controller.window());
        QCOMPARE(controller.window()->headline(), QString::fromUtf8("Checking for updates…"));
        QTRY_VERIFY_WITH_TIMEOUT(actions.checkForUpdates()->isEnabled(), 5000);
        UpdateWindow *window = controller.window();
        QVERIFY(window && window->isVisible());
        QCOMPARE(window->headline(), headline);
        QVERIFY2(window->informativeText().startsWith(informative), qPrintable(window->informativeText()));

        if (window->downloadButton()) {
            UrlRecorder browser;
            QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
            const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); });
            window->downloadButton()->click();
            QCOMPARE(browser.urls, QList<QUrl>{QUrl("https://example.org/velquist/1.5.0")});
        }
    }

    void refusedConnectionShowsTheError()
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const QUrl feedUrl(QStringLiteral("http://127.0.0.1:%1/feed").arg(closed.serverPort()));
        closed.close();
        UpdaterController controller(std::make_unique<UpdateChecks>(updaterOn(feedUrl)));
        QTRY_VERIFY(controller.canCheckForUpdates()); // the quiet first check fails silently
        QVERIFY(!controller.window());
        controller.checkForUpdates();
        QTRY_COMPARE(controller.window()->headline(), QStringLiteral("Update Error!"));
        QVERIFY2(controller.window()->informativeText().contains(QLatin1String("refused"), Qt::CaseInsensitive),
                 qPrintable(controller.window()->informativeText()));
    }

    void automaticCheckShowsOnlyANewerVersion()
    {
        LocalHttpService service;
        service.setResponse(CannedResponse::reply(200, feed("3.0.0")));
        UpdaterController controller(std::make_unique<UpdateChecks>(updaterOn(service.url())));
        QTRY_VERIFY(controller.window());
        QCOMPARE(controller.window()->headline(), QStringLiteral("A new version of Velquist is available!"));
    }

private:
    std::optional<IsolatedHome> m_home;
};

QTEST_MAIN(TestCommandActions)
#include "tst_command_actions.moc"
