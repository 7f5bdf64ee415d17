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
#include <QCoroTask>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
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
    // Every URL delivered to the recorder is appended in arrival order, so the download test can
    // compare the whole list and catch an extra or a repeated open.
    QList<QUrl> urls;
public Q_SLOTS:
    // QDesktopServices::setUrlHandler calls the handler by method name ("open"), so this has to
    // stay a slot with that exact name and a const QUrl& argument.
    void open(const QUrl &url) { urls.append(url); }
};

// The current version is fixed at 1.4.0, and each feed version is compared against it: a feed of
// "1.5.0" or "3.0.0" is newer, and "1.4.0" is the same. The timeout defaults to 2s, but
// userCheckShowsItsWindow passes 1s so that its reply delayed by 3s runs out.
std::unique_ptr<SoftwareUpdater> updaterOn(const QUrl &feed, std::chrono::milliseconds timeout = 2s)
{
    SoftwareUpdater::Options options;
    options.feedUrl = feed;
    options.currentVersion = QStringLiteral("1.4.0");
    options.timeout = timeout;
    return std::make_unique<SoftwareUpdater>(options);
}

// The parent folders are created before the file is opened, which lets callers write nested paths
// such as data/applications/… into an empty temporary folder. Short-circuiting means nothing is
// opened when mkpath fails, and a short write returns false.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).absolutePath()) && file.open(QIODevice::WriteOnly)
        && file.write(bytes) == bytes.size();
}

// Builds a release feed whose download URL ends in the same version string, so feed("1.5.0") is
// what leads the download button to the 1.5.0 URL that the test checks.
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
    // The key is removed before each test, so every UpdaterController built below starts its own
    // quiet automatic check, which the update tests wait for before acting.
    void init() { openUserDefaults()->remove(QLatin1String(SoftwareUpdater::kLastCheckKey)); }

    // Each row sets up the selection and the app, and gives the expected enabled state of Focus
    // Search and Replay. For example, "forwarding off" expects focus enabled but replay disabled,
    // and "selected id names no app" disables replay even with a payload id set.
    void enabledRules_data()
    {
        QTest::addColumn<bool>("selectApp");
        QTest::addColumn<bool>("appExists");
        QTest::addColumn<bool>("forwarding");
        QTest::addColumn<std::optional<QString>>("localUrl");
        QTest::addColumn<bool>("selectPayload");
        QTest::addColumn<bool>("focusEnabled");
        QTest::addColumn<bool>("replayEnabled");

        // One local URL is shared by every row that does not test a missing URL.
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

    // Before anything is selected, only New App and Send Feedback are enabled. Check for Updates
    // stays disabled because the controller argument is null.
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
        // addApp returns the stored app with its id filled in. Reassigning it here is what makes
        // *app.id usable for the selection below.
        app = fixture.addApp(app);
        CommandActions actions(*fixture.state, nullptr);
        QVERIFY(actions.newApp()->isEnabled());
        QVERIFY(!actions.focusPayloadSearch()->isEnabled());
        QVERIFY(!actions.replaySelectedPayload()->isEnabled());
        QVERIFY(!actions.checkForUpdates()->isEnabled()); // no updater
        QVERIFY(actions.sendFeedback()->isEnabled());

        // The fixture holds only this one app, so the id plus 100 points at no stored app, which
        // is the "selected id names no app" row.
        if (selectApp)
            fixture.state->setSelectedAppId(appExists ? *app.id : *app.id + 100);
        if (selectPayload)
            fixture.state->setSelectedPayloadId(77); // no such row: not read
        QCOMPARE(actions.focusPayloadSearch()->isEnabled(), focusEnabled);
        QCOMPARE(actions.replaySelectedPayload()->isEnabled(), replayEnabled);
        // New App does not depend on any selection and stays enabled in every row.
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
        // addTo appends to the existing File and Help menus and inserts its own two menus between
        // them, as the next comparison shows.
        actions.addTo(window.menuBar(), file, help);

        QStringList menus;
        for (QAction *menu : window.menuBar()->actions())
            menus.append(menu->text());
        QCOMPARE(menus, (QStringList{"File", "&Navigate", "&Payload", "Help"}));
        // Every entry has its mnemonic.
        for (QAction *entry : {actions.newApp(), actions.focusPayloadSearch(), actions.replaySelectedPayload(),
                               actions.checkForUpdates(), actions.sendFeedback()})
            QVERIFY2(entry->text().contains(u'&'), qPrintable(entry->text()));
        QStringList fileEntries;
        for (QAction *entry : file->actions())
            fileEntries.append(entry->isSeparator() ? QStringLiteral("-") : entry->text());
        // New App goes in right after the first File entry, ahead of the separator, so Close
        // Window stays last.
        QCOMPARE(fileEntries, (QStringList{"New Window", "New &App", "-", "Close Window"}));
        QStringList helpEntries;
        for (QAction *entry : help->actions())
            helpEntries.append(entry->text());
        QCOMPARE(helpEntries, (QStringList{"About Velquist", "Check for &Updates...", "Send &Feedback..."}));
        QCOMPARE(actions.newApp()->shortcut(), QKeySequence(QStringLiteral("Ctrl+N")));
        QCOMPARE(actions.focusPayloadSearch()->shortcut(), QKeySequence(QStringLiteral("Ctrl+F")));
        QCOMPARE(actions.replaySelectedPayload()->shortcut(), QKeySequence(QStringLiteral("Ctrl+R")));
        // Check for Updates deliberately has no shortcut, unlike the three actions above.
        QVERIFY(actions.checkForUpdates()->shortcut().isEmpty());

        // The window must be active, or the key clicks below would not reach the menu bar's
        // shortcuts.
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        // Disabled: the shortcut does nothing.
        const QUuid focusToken = state.payloadSearchFocusToken();
        // No app is selected yet, so Focus Search is disabled and Ctrl+F must leave the token
        // unchanged.
        QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(state.payloadSearchFocusToken(), focusToken);

        // Enabled: every use renews the token.
        const WebhookApp app = fixture.addApp(QStringLiteral("Shop"));
        state.setSelectedAppId(*app.id);
        // The spy is created after the selection, so it counts only the two Ctrl+F presses. Each
        // press changes the token even though the same action fired.
        QSignalSpy renewed(&state, &AppState::payloadSearchFocusTokenChanged);
        QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
        QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(renewed.size(), 2);
        QVERIFY(state.payloadSearchFocusToken() != focusToken);

        // Ctrl+N sets the creation flag once. Triggering again while the sheet is already showing
        // must not emit, so the count stays at 1.
        QSignalSpy creation(&state, &AppState::isShowingCreationChanged);
        QTest::keyClick(&window, Qt::Key_N, Qt::ControlModifier);
        QVERIFY(state.isShowingCreation());
        actions.newApp()->trigger(); // already showing: nothing changes
        QCOMPARE(creation.size(), 1);
    }

    // Send Feedback hands the link to the desktop's opener (xdg-utils), here
    // with mailto: handlers of a desktop of its own: none registered, one
    // that fails, one that takes the link. Whenever no mail program took it,
    // the address shows, selectable and with a copy button, over the window
    // of the command.
    void feedbackMail_data()
    {
        QTest::addColumn<QByteArray>("handlerEnd"); // null: no handler registered
        QTest::addColumn<bool>("addressShown");
        // Only a handler's exit status separates the two handler rows: exit 1 counts as not taken,
        // and the address view appears just as it does with no handler.
        QTest::newRow("no mail program") << QByteArray() << true;
        QTest::newRow("a mail program that fails") << QByteArray("exit 1\n") << true;
        QTest::newRow("a mail program") << QByteArray("exit 0\n") << false;
    }

    void feedbackMail()
    {
        QFETCH(QByteArray, handlerEnd);
        QFETCH(bool, addressShown);
        // The test runs only where both xdg-open and xdg-mime are on the PATH, because the opener
        // and its handler lookup come from them.
        if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty())
            QSKIP("needs xdg-utils");
        AppStateFixture fixture;
        QTemporaryDir desktop;
        QVERIFY(desktop.isValid());
        // The lambda returns encoded bytes because ScopedEnvironmentVariable takes byte arrays,
        // not QString paths.
        const auto path = [&](const char *name) { return QFile::encodeName(desktop.filePath(QLatin1String(name))); };
        // xdg-utils as on a desktop they know nothing special of, reading
        // only this folder's entries; it consults handlers with a display.
        ScopedEnvironmentVariable kind("XDG_CURRENT_DESKTOP", QByteArray("X-Generic"));
        ScopedEnvironmentVariable display("DISPLAY", QByteArray(":0"));
        // Every XDG data and config lookup is pointed inside the temporary folder, so no handler
        // of the real session can answer the mailto link.
        ScopedEnvironmentVariable data("XDG_DATA_HOME", path("data"));
        ScopedEnvironmentVariable config("XDG_CONFIG_HOME", path("config"));
        ScopedEnvironmentVariable dataDirs("XDG_DATA_DIRS", path("system"));
        ScopedEnvironmentVariable configDirs("XDG_CONFIG_DIRS", path("system-config"));
        // The command "false" always exits with failure, so a fallback to $BROWSER cannot count as
        // a mail program taking the link.
        ScopedEnvironmentVariable browser("BROWSER", QByteArray("false"));
        // The handler script writes the URL it got into this file. That proves the link reached
        // it, with exactly the expected text.
        const QString opened = desktop.filePath(QStringLiteral("opened"));
        if (!handlerEnd.isNull()) {
            const QString script = desktop.filePath(QStringLiteral("mail-program"));
            // The script writes its first argument without a trailing newline, so the later
            // comparison is byte-exact, and then ends with handlerEnd, which sets its exit status.
            QVERIFY(writeFile(script,
                              "#!/bin/sh\nprintf '%s' \"$1\" > '" + QFile::encodeName(opened) + "'\n" + handlerEnd));
            // The owner execute bit is needed for the desktop entry's Exec line to run the script.
            QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            // The %u in Exec passes the mailto URL as the script's first argument, and MimeType
            // declares that the script handles the mailto scheme.
            QVERIFY(writeFile(desktop.filePath(QStringLiteral("data/applications/test-mail.desktop")),
                              "[Desktop Entry]\nType=Application\nName=Test Mail\nExec=" + QFile::encodeName(script)
                                  + " %u\nMimeType=x-scheme-handler/mailto;\n"));
            // mimeapps.list makes the test entry the default mailto handler, which is what
            // xdg-open consults.
            QVERIFY(writeFile(desktop.filePath(QStringLiteral("config/mimeapps.list")),
                              "[Default Applications]\nx-scheme-handler/mailto=test-mail.desktop\n"));
        }

        QMainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // QCoro::waitFor spins an event loop until the coroutine finishes. The QPointer clears
        // itself when the returned view is destroyed, which lets the check further down confirm
        // the view is gone.
        QPointer<FeedbackAddressView> view = QCoro::waitFor(CommandActions::openFeedbackMail(&window));
        if (!handlerEnd.isNull()) {
            QFile record(opened);
            QVERIFY(record.open(QIODevice::ReadOnly));
            // The subject's space arrives percent-encoded as %20, so the exact byte comparison
            // also checks the link's encoding.
            QCOMPARE(record.readAll(), QByteArray("mailto:support@velquist.invalid?subject=Velquist%20Feedback"));
        }
        // A view is returned exactly when no mail program accepted the link, matching the
        // addressShown column.
        QCOMPARE(bool(view), addressShown);
        if (!addressShown)
            return;
        QTRY_VERIFY(view->isVisible());
        QCOMPARE(view->parentWidget(), &window);
        QCOMPARE(view->address()->text(), QStringLiteral("support@velquist.invalid"));
        QVERIFY(view->address()->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
        // Clearing first means the comparison below proves it was the copy button that put the
        // address on the clipboard.
        QGuiApplication::clipboard()->clear();
        QTest::mouseClick(view->copyButton(), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("support@velquist.invalid"));
        // After reject, QTRY waits for the QPointer to become null, meaning the view is destroyed
        // rather than merely hidden.
        view->reject();
        QTRY_VERIFY(!view);

        // The menu command does the same over the window it belongs to.
        auto *actions = new CommandActions(*fixture.state, nullptr, &window);
        // The actions are created on the heap with the window as their parent, so the window owns
        // and deletes them. Triggering has to open the view over that parent window.
        actions->sendFeedback()->trigger();
        // The action does not return the view, so the view is found as a child of the window.
        QTRY_VERIFY(window.findChild<FeedbackAddressView *>());
        QTRY_VERIFY(window.findChild<FeedbackAddressView *>()->isVisible());
    }

    void userCheckShowsItsWindow_data()
    {
        QTest::addColumn<CannedResponse>("response");
        QTest::addColumn<QString>("headline");
        QTest::addColumn<QString>("informative");

        // Feed 1.5.0 against the current 1.4.0 is newer, so the window offers the download. The
        // text includes an em dash, which is why fromUtf8 is used.
        QTest::newRow("newer") << CannedResponse::reply(200, feed("1.5.0")) << "A new version of Velquist is available!"
                               << QString::fromUtf8(
                                      "Velquist 1.5.0 is now available — you have 1.4.0. Would you like to "
                                      "download it now?");
        QTest::newRow("same") << CannedResponse::reply(200, feed("1.4.0")) << QString::fromUtf8("You’re up to date!")
                              << "Velquist 1.4.0 is currently the newest version available.";
        QTest::newRow("malformed") << CannedResponse::reply(200, "[]") << "Update Error!"
                                   << "Velquist could not check for updates: The release feed is malformed.";
        // The 3s delay exceeds the 1s timeout given at construction, so the check fails. Only the
        // prefix of the error text is known, and the test compares just that.
        QTest::newRow("slow") << CannedResponse::reply(200, feed("2.0")).withDelay(3s) << "Update Error!"
                              << "Velquist could not check for updates: ";
    }

    void userCheckShowsItsWindow()
    {
        QFETCH(CannedResponse, response);
        QFETCH(QString, headline);
        QFETCH(QString, informative);

        LocalHttpService service;
        // The first response names the same version, so the automatic check opens no window, as
        // verified a few lines below.
        service.setResponse(CannedResponse::reply(200, feed("1.4.0")));
        AppStateFixture fixture;
        UpdaterController controller(std::make_unique<UpdateChecks>(updaterOn(service.url(), 1s)));
        QVERIFY(service.waitForRequests(1)); // the automatic check of a first run: quiet
        // Checking becomes possible again only once that automatic check has finished.
        QTRY_VERIFY(controller.canCheckForUpdates());
        QVERIFY(!controller.window());

        // The response is swapped only after the automatic check, so just the user-started check
        // sees the row's response.
        service.setResponse(response);
        CommandActions actions(*fixture.state, &controller);
        QVERIFY(actions.checkForUpdates()->isEnabled());
        actions.checkForUpdates()->trigger();
        QVERIFY(!actions.checkForUpdates()->isEnabled()); // while it runs
        QVERIFY(controller.window());
        QCOMPARE(controller.window()->headline(), QString::fromUtf8("Checking for updates…"));
        // The action is enabled again when the check ends. The 5000 ms limit covers the slow row's
        // 1s timeout with room to spare.
        QTRY_VERIFY_WITH_TIMEOUT(actions.checkForUpdates()->isEnabled(), 5000);
        UpdateWindow *window = controller.window();
        QVERIFY(window && window->isVisible());
        QCOMPARE(window->headline(), headline);
        // startsWith lets the slow row match even though its error detail follows the fixed
        // prefix.
        QVERIFY2(window->informativeText().startsWith(informative), qPrintable(window->informativeText()));

        // The comparison below expects the 1.5.0 URL, so it relies on the download button
        // appearing only for the newer-version row.
        if (window->downloadButton()) {
            UrlRecorder browser;
            // https links go to the recorder instead of a real browser. The scope guard removes
            // the handler even when a comparison fails and returns early.
            QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
            const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); });
            window->downloadButton()->click();
            QCOMPARE(browser.urls, QList<QUrl>{QUrl("https://example.org/velquist/1.5.0")});
        }
    }

    void refusedConnectionShowsTheError()
    {
        // Listening on any free local port and then closing it leaves a port where nothing
        // listens, so every request to it is refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const QUrl feedUrl(QStringLiteral("http://127.0.0.1:%1/feed").arg(closed.serverPort()));
        closed.close();
        UpdaterController controller(std::make_unique<UpdateChecks>(updaterOn(feedUrl)));
        QTRY_VERIFY(controller.canCheckForUpdates()); // the quiet first check fails silently
        QVERIFY(!controller.window());
        // A user-started check opens the window even though the automatic check before it failed
        // quietly.
        controller.checkForUpdates();
        // QTRY is used because the window's headline changes only after the refused connection is
        // reported.
        QTRY_COMPARE(controller.window()->headline(), QStringLiteral("Update Error!"));
        QVERIFY2(controller.window()->informativeText().contains(QLatin1String("refused"), Qt::CaseInsensitive),
                 qPrintable(controller.window()->informativeText()));
    }

    void automaticCheckShowsOnlyANewerVersion()
    {
        LocalHttpService service;
        service.setResponse(CannedResponse::reply(200, feed("3.0.0")));
        // The feed says 3.0.0, which is newer than 1.4.0, so the automatic check shows its window
        // without any user action.
        UpdaterController controller(std::make_unique<UpdateChecks>(updaterOn(service.url())));
        QTRY_VERIFY(controller.window());
        QCOMPARE(controller.window()->headline(), QStringLiteral("A new version of Velquist is available!"));
    }

private:
    // The member is optional so that it is built in initTestCase and lives for the whole run, one
    // home shared by all tests.
    std::optional<IsolatedHome> m_home;
};

// QTEST_MAIN creates the application object that these widget tests need, then runs every private
// slot as a test.
QTEST_MAIN(TestCommandActions)
#include "tst_command_actions.moc"
