// SPDX-License-Identifier: MIT
#include "app_state_fixture.h"

#include "capture/relay_account.h"
#include "views/apps/app_creation_view.h"
#include "views/common/busy_indicator.h"
#include "views/common/copy_button.h"
#include "views/common/label.h"
#include "views/common/palette.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace velquist;
using namespace velquist::testing;
using namespace std::chrono_literals;
using Step = AppCreationView::Step;
using Type = WebhookApp::AppType;

class TestAppCreationView : public QObject
{
    Q_OBJECT

    std::unique_ptr<AppStateFixture> m_fixture;
    // The sheet holds a reference to the fixture's state, so cleanup resets this member before the
    // fixture it points into.
    std::unique_ptr<AppCreationView> m_view;

    // Builds a new sheet on the fixture's state and commands, which replaces and destroys any
    // earlier one, then clicks the card for the given type so the caller starts on the configure
    // step.
    AppCreationView &openSheet(Type type)
    {
        m_view = std::make_unique<AppCreationView>(*m_fixture->state, m_fixture->state->commands());
        m_view->show();
        // A click is only sent once the window is exposed. A failed wait only logs a warning, and
        // the assertions that follow fail instead.
        if (!QTest::qWaitForWindowExposed(m_view.get()))
            qWarning("sheet not exposed");
        // typeCard returns the widget for that type, and clicking it moves the sheet from
        // chooseType to configure.
        QTest::mouseClick(m_view->typeCard(type), Qt::LeftButton);
        return *m_view;
    }

    // "Create", then the end of its write (off the GUI thread).
    static void create(AppCreationView &view)
    {
        QTest::mouseClick(view.createButton(), Qt::LeftButton);
        // QTRY_VERIFY keeps processing events and retries for up to its default of 5 seconds, so
        // the off-thread write can finish and report back before the caller checks anything.
        QTRY_VERIFY(!view.isCreating());
    }

    // Returns the first row whose name equals the given one exactly, case included, or nullopt. A
    // second row with the same name would go unnoticed.
    std::optional<WebhookApp> onlyRowWithName(const QString &name)
    {
        for (const WebhookApp &app : m_fixture->rows()) {
            if (app.name == name)
                return app;
        }
        return std::nullopt;
    }

private Q_SLOTS:
    // Each test function gets a freshly started fixture, so rows and API answers from one test
    // never reach the next.
    void init()
    {
        m_fixture = std::make_unique<AppStateFixture>();
        m_fixture->start();
    }

    void cleanup()
    {
        // The view goes first because it refers to the fixture's state; the reverse order would
        // leave it holding a dangling reference.
        m_view.reset();
        m_fixture.reset();
    }

    // Columns are the text typed, the slug expected and the stored name expected. The name is
    // trimmed, while the slug is built from the untrimmed text: letters are lowercased, each
    // ordinary space becomes a dash, dashes are kept, and other punctuation, symbols, tabs and
    // no-break spaces are dropped.
    void slugAndDisplayName_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("slug");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "My App"
                               << "my-app"
                               << "My App";
        // With the spaces kept for the slug, the leading and trailing space each become a dash: "
        // My App " gives "-my-app-", while the stored name is "My App".
        QTest::newRow("surrounding spaces") << " My App "
                                            << "-my-app-"
                                            << "My App";
        QTest::newRow("punctuation dropped") << "Stripe (prod)"
                                             << "stripe-prod"
                                             << "Stripe (prod)";
        // Underscore and dot are dropped rather than dashed, so "a_b.c" becomes "abc".
        QTest::newRow("underscore and dot") << "a_b.c"
                                            << "abc"
                                            << "a_b.c";
        QTest::newRow("accented letter, digit") << "Café 2"
                                                << "café-2"
                                                << "Café 2";
        QTest::newRow("letters of any script") << "Ünïcode"
                                               << "ünïcode"
                                               << "Ünïcode";
        // The combining acute accent is kept after its letter in both slug and name, not dropped
        // as a symbol.
        QTest::newRow("combining mark stays with its letter") << "Cafe\u0301"
                                                              << "cafe\u0301"
                                                              << "Cafe\u0301";
        // Tab and rocket are dropped and the one space becomes a dash, so the slug starts with
        // "-": "-launch".
        QTest::newRow("emoji and tab dropped, tab trimmed") << "\t🚀 Launch\t"
                                                            << "-launch"
                                                            << "🚀 Launch";
        // "a  - b" gives a, dash, dash, the typed dash, dash, b, which is "a----b". Runs are not
        // collapsed.
        QTest::newRow("runs of dashes kept") << "a  - b"
                                             << "a----b"
                                             << "a  - b";
        // The no-break spaces are trimmed from the name and dropped from the slug, so the slug is
        // "x" with no dashes.
        QTest::newRow("no-break space trimmed, not a dash") << "\u00a0X\u00a0"
                                                            << "x"
                                                            << "X";
    }

    void slugAndDisplayName()
    {
        QFETCH(QString, typed);
        QFETCH(QString, slug);
        QFETCH(QString, name);
        // The registration's answer comes after the checks of the new row.
        m_fixture->api->answerAll(FakeServiceAPI::success("rid", "https://relay.example/u").withDelay(10s));
        // The answer's 10 second delay outlasts the 5 second QTRY wait, so the registration has
        // not answered during these checks.
        AppCreationView &view = openSheet(Type::incoming);
        QCOMPARE(view.step(), Step::configure);
        view.nameField()->setText(typed);
        // Create is enabled as soon as the name has a non-blank character; the letter and slug
        // checks happen only on create.
        QVERIFY(view.createButton()->isEnabled());
        create(view);

        QCOMPARE(view.step(), Step::created);
        // Rows are looked up by the trimmed name, which is how the sheet stores them.
        const std::optional<WebhookApp> row = onlyRowWithName(name);
        QVERIFY(row);
        QCOMPARE(row->slug, slug);
        QCOMPARE(row->appType, Type::incoming);
        // A newly created incoming app starts listening, with no local URL and forwarding off,
        // since no URL was typed.
        QVERIFY(row->isListening);
        QCOMPARE(row->localUrl, std::nullopt);
        QVERIFY(!row->isForwardingEnabled);
        // Still pending because the registration's delayed answer has not arrived.
        QCOMPARE(row->cloudStatus, WebhookApp::CloudStatus::pending);
        // The row carries the relay account's base relay id, set to "base" by the fixture.
        QCOMPARE(row->baseRelayId, QStringLiteral("base"));
        QCOMPARE(view.createdApp()->id, row->id);
        QCOMPARE(view.localURLLabel()->fullText(), QStringLiteral("http://localhost:8747/") + slug);
    }

    // The whole sheet from the keyboard: a card with Space, the name typed,
    // Return for the default "Create" and again for "Done".
    void keyboardOnly()
    {
        // Drives the sheet from the keyboard alone. The window must be active, not just exposed,
        // for the focus checks to hold.
        m_view = std::make_unique<AppCreationView>(*m_fixture->state, m_fixture->state->commands());
        m_view->show();
        QVERIFY(QTest::qWaitForWindowActive(m_view.get()));
        AppCreationView &view = *m_view;
        // Focus starts on the outgoing card, and one Tab moves it to the incoming card.
        QVERIFY(view.typeCard(Type::outgoing)->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(view.typeCard(Type::incoming)->hasFocus());
        // Space activates the focused card like a click and moves focus into the name field.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(view.step(), Step::configure);
        QVERIFY(view.nameField()->hasFocus());
        // An empty name leaves Create disabled, so the Return pressed next cannot trigger it.
        QVERIFY(!view.createButton()->isEnabled());
        // Nothing to create yet: Return does nothing.
        QTest::keyClick(view.nameField(), Qt::Key_Return);
        QCOMPARE(view.step(), Step::configure);
        QTest::keyClicks(view.nameField(), QStringLiteral("My App"));
        // Create is the default button once a name is typed, which is why Return in the line edit
        // triggers it.
        QVERIFY(view.createButton()->isDefault());
        QTest::keyClick(view.nameField(), Qt::Key_Return);
        // Polled because the write runs off the GUI thread.
        QTRY_COMPARE(view.step(), Step::created);
        QCOMPARE(onlyRowWithName(QStringLiteral("My App"))->appType, Type::incoming);
        // On the created step Done becomes the default button.
        QVERIFY(view.doneButton()->isDefault());
        // After the step change focus may be on no widget, so the key goes to the view itself in
        // that case.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &view, Qt::Key_Return);
        QCOMPARE(view.result(), int(QDialog::Accepted));
        // Accepting through Done also makes the new app the selected one in the app state.
        QCOMPARE(m_fixture->state->selectedAppId(), view.createdApp()->id);
    }

    // Blank means whitespace of any kind, including the ideographic space U+3000, not only ASCII
    // spaces.
    void blankNameDisablesCreate_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("spaces") << "   ";
        QTest::newRow("tab and ideographic space") << "\t\u3000";
    }

    void blankNameDisablesCreate()
    {
        QFETCH(QString, typed);
        AppCreationView &view = openSheet(Type::incoming);
        view.nameField()->setText(typed);
        QVERIFY(!view.createButton()->isEnabled());
        // One letter after the blanks enables Create again, so the check runs on every text
        // change.
        view.nameField()->setText(typed + QStringLiteral("a"));
        QVERIFY(view.createButton()->isEnabled());
    }

    // A name with no letter or digit would give an empty slug, which the
    // listener never captures: nothing is inserted and the form says why.
    void nameWithoutLettersIsRefused()
    {
        // "!!!" is not blank, so Create is enabled and the refusal comes only on create.
        AppCreationView &view = openSheet(Type::incoming);
        view.nameField()->setText(QStringLiteral("!!!"));
        QVERIFY(view.createButton()->isEnabled());
        create(view);
        // The sheet stays on configure, keeps the typed text and leaves Create enabled for another
        // try.
        QCOMPARE(view.step(), Step::configure);
        QVERIFY(m_fixture->rows().isEmpty());
        QVERIFY(view.errorLabel()->isVisible());
        QCOMPARE(view.errorLabel()->fullText(), QStringLiteral("The name needs at least one letter or digit."));
        QCOMPARE(view.errorLabel()->currentColor(), Palette::red());
        QCOMPARE(view.nameField()->text(), QStringLiteral("!!!"));
        QVERIFY(view.createButton()->isEnabled());
    }

    void duplicateSlugShowsAlreadyExists()
    {
        // The existing row uses slug "my-app", which "my app" also produces. The clash is on slug,
        // regardless of the names' case.
        m_fixture->insert(AppStateFixture::makeApp(QStringLiteral("My App"), QStringLiteral("my-app"), 1));
        AppCreationView &view = openSheet(Type::incoming);
        view.nameField()->setText(QStringLiteral("my app"));
        create(view);
        QCOMPARE(view.step(), Step::configure);
        // The message quotes the name as typed, not the stored one.
        QCOMPARE(view.errorLabel()->fullText(), QStringLiteral("An app named \"my app\" already exists"));
        QCOMPARE(view.errorLabel()->currentColor(), Palette::red());
        // The refused create adds no row.
        QCOMPARE(m_fixture->rows().size(), 1);
        QCOMPARE(view.nameField()->text(), QStringLiteral("my app"));

        // The message is about that name: it goes once the name changes.
        QTest::keyClick(view.nameField(), Qt::Key_End);
        QTest::keyClick(view.nameField(), Qt::Key_Backspace);
        // Removing the last letter gives "my ap" and slug "my-ap". The edit alone clears the
        // error, before any new create.
        QVERIFY(!view.error());
        // isVisibleTo checks the label against the view's own widget tree, so the result does not
        // depend on the window's state.
        QVERIFY(!view.errorLabel()->isVisibleTo(&view));
        create(view);
        QCOMPARE(view.step(), Step::created);
        // The changed name creates a second row next to the first.
        QCOMPARE(m_fixture->rows().size(), 2);
    }

    void backClearsTheMessageAndKeepsWhatWasTyped()
    {
        m_fixture->insert(AppStateFixture::makeApp(QStringLiteral("My App"), QStringLiteral("my-app"), 1));
        AppCreationView &view = openSheet(Type::incoming);
        view.nameField()->setText(QStringLiteral("my app"));
        create(view);
        // Checks that the duplicate name left an error, so the Back step below has something to
        // clear.
        QVERIFY(view.error());

        // Back clears the message and keeps what was typed.
        QTest::mouseClick(view.backButton(), Qt::LeftButton);
        // Back returns to chooseType and clears the error.
        QCOMPARE(view.step(), Step::chooseType);
        QVERIFY(!view.error());
        QVERIFY(!view.errorLabel()->isVisibleTo(&view));
        QTest::mouseClick(view.typeCard(Type::incoming), Qt::LeftButton);
        // Choosing the card again brings back the form with the earlier text still in the name
        // field.
        QCOMPARE(view.nameField()->text(), QStringLiteral("my app"));
    }

    void createMeetingAnotherWriterShowsBusyError()
    {
        // Writes give up on the other writer's lock after a short wait.
        m_fixture = std::make_unique<AppStateFixture>();
        // Replaces the fixture from init with one whose writes wait at most 200 ms for the lock.
        m_fixture->start(200ms);
        AppCreationView &view = openSheet(Type::incoming);
        view.nameField()->setText(QStringLiteral("Blocked"));
        {
            // The lock is held only inside this block, so the first create meets it and the retry
            // after the block does not.
            WriteLockHolder lock(m_fixture->databasePath());
            QTest::mouseClick(view.createButton(), Qt::LeftButton);
            // Right after the click the write is under way: isCreating is true and Create is
            // disabled, which blocks a second write.
            QVERIFY(view.isCreating());
            QVERIFY(!view.createButton()->isEnabled());
            // Polled until the write gives up on the lock, which happens after about 200 ms.
            QTRY_VERIFY(!view.isCreating());
        }
        QCOMPARE(view.step(), Step::configure);
        // Only checks that the text contains the database's "database is locked" message. The full
        // text is printed if the check fails.
        QVERIFY2(view.errorLabel()->fullText().contains(QLatin1String("database is locked")),
                 qPrintable(view.errorLabel()->fullText()));
        QVERIFY(!view.isCreating());
        // After a failed write Create is enabled again and the sheet stays on configure.
        QVERIFY(view.createButton()->isEnabled());
        // The user can try again once the other writer is done.
        create(view);
        QCOMPARE(view.step(), Step::created);
    }

    // A forwarding URL is stored trimmed, and only when every forward could
    // reach it: an absolute http or https URL with a host. Otherwise the
    // sheet says why, stores nothing, and the message goes once it is mended.
    void forwardingURL_data()
    {
        // Columns are the typed URL, what is stored (nullopt means no URL and forwarding off), and
        // the expected message. The two message texts are shared by several rows.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<QString>("problem"); // empty: none

        const QString scheme = QStringLiteral("The forwarding URL must be a full address starting with http:// or "
                                              "https://, e.g. http://localhost:3000/webhooks");
        const QString spaces = QStringLiteral("The forwarding URL can't contain spaces.");
        // An empty field and a field of only blanks both mean no URL, with no error.
        QTest::newRow("empty") << "" << std::optional<QString>() << QString();
        QTest::newRow("two spaces: none") << "  " << std::optional<QString>() << QString();
        QTest::newRow("url") << "http://localhost:3000/hooks"
                             << std::optional<QString>(QStringLiteral("http://localhost:3000/hooks")) << QString();
        // A bracketed IPv6 host, a port and a query are all accepted and stored as typed.
        QTest::newRow("https, IPv6, port, query")
            << "https://[::1]:8443/in?x=1" << std::optional<QString>(QStringLiteral("https://[::1]:8443/in?x=1"))
            << QString();
        // The scheme is matched without regard to case, and the URL is stored unchanged, not
        // lowercased.
        QTest::newRow("upper-case scheme")
            << "HTTP://Example.test/h" << std::optional<QString>(QStringLiteral("HTTP://Example.test/h")) << QString();
        // Leading space and tab and the trailing newline are trimmed before checking and storing.
        QTest::newRow("surrounding blanks trimmed")
            << " \thttp://localhost:3000/hooks\n"
            << std::optional<QString>(QStringLiteral("http://localhost:3000/hooks")) << QString();
        QTest::newRow("no scheme") << "localhost" << std::optional<QString>() << scheme;
        QTest::newRow("host and port only") << "localhost:3000/hooks" << std::optional<QString>() << scheme;
        QTest::newRow("ftp") << "ftp://x" << std::optional<QString>() << scheme;
        QTest::newRow("file") << "file:///tmp/hook" << std::optional<QString>() << scheme;
        // The space inside the path is not trimmed, so it is refused with its own message.
        QTest::newRow("a space inside") << "http://localhost:3000/my hooks" << std::optional<QString>() << spaces;
        QTest::newRow("no host") << "http:///hooks" << std::optional<QString>()
                                 << "The forwarding URL needs a host after \"http://\", e.g. "
                                    "http://localhost:3000/webhooks";
        // "http:localhost" has the scheme but no "//", so it gets the same missing-host message.
        QTest::newRow("no slashes") << "http:localhost" << std::optional<QString>()
                                    << "The forwarding URL needs a host after \"http://\", e.g. "
                                       "http://localhost:3000/webhooks";
        // The unclosed bracket makes the address unparsable, which gets a more general message.
        QTest::newRow("broken IPv6 host")
            << "http://[::1/hooks" << std::optional<QString>() << "The forwarding URL is not a valid address.";
    }

    void forwardingURL()
    {
        QFETCH(QString, typed);
        QFETCH(std::optional<QString>, stored);
        QFETCH(QString, problem);
        AppCreationView &view = openSheet(Type::incoming);
        // The URL field is shown only on the incoming form.
        QVERIFY(view.urlField()->isVisible());
        view.nameField()->setText(QStringLiteral("Hooks"));
        view.urlField()->setText(typed);
        create(view);
        // On a refused URL the sheet stays on configure, shows the message, moves focus to the URL
        // field and stores nothing. Typing a valid URL clears the message at once, and the retry
        // must store it.
        if (!problem.isEmpty()) {
            QCOMPARE(view.step(), Step::configure);
            QCOMPARE(view.errorLabel()->fullText(), problem);
            QVERIFY(view.errorLabel()->isVisible());
            QVERIFY(view.urlField()->hasFocus());
            QVERIFY(m_fixture->rows().isEmpty());
            view.urlField()->setText(QStringLiteral("http://localhost:3000/hooks"));
            QVERIFY(!view.error());
            create(view);
            stored = QStringLiteral("http://localhost:3000/hooks");
        }
        QCOMPARE(view.step(), Step::created);
        const std::optional<WebhookApp> row = onlyRowWithName(QStringLiteral("Hooks"));
        // The row's local URL is either the trimmed URL or nullopt.
        QCOMPARE(row->localUrl, stored);
        // Forwarding is on exactly when a URL is stored.
        QCOMPARE(row->isForwardingEnabled, stored.has_value());
    }

    // An outgoing app takes the URL typed for an incoming one: when it is
    // wrong, the field shows again so it can be mended.
    void invalidURLTypedBeforeBackShowsItsField()
    {
        // "localhost:4000" is typed into the incoming form, then the outgoing form, which hides
        // the URL field, is chosen.
        AppCreationView &view = openSheet(Type::incoming);
        QTest::keyClicks(view.urlField(), QStringLiteral("localhost:4000"));
        QTest::mouseClick(view.backButton(), Qt::LeftButton);
        QTest::mouseClick(view.typeCard(Type::outgoing), Qt::LeftButton);
        QVERIFY(!view.urlField()->isVisible());
        view.nameField()->setText(QStringLiteral("Sender"));
        create(view);
        // The hidden URL still blocks the create, and the field is shown again with the message so
        // it can be edited.
        QCOMPARE(view.step(), Step::configure);
        QVERIFY(view.urlField()->isVisible());
        QVERIFY(view.errorLabel()->isVisible());
        // Clearing the field means no URL, so the next create succeeds with no local URL.
        view.urlField()->clear();
        create(view);
        QCOMPARE(onlyRowWithName(QStringLiteral("Sender"))->localUrl, std::nullopt);
    }

    // The URL typed for an incoming app survives "Back" and goes into an
    // outgoing app, whose form does not show the field.
    void urlSurvivesBackIntoOutgoingApp()
    {
        // The URL typed on the incoming form stays in the hidden field after Back.
        AppCreationView &view = openSheet(Type::incoming);
        QTest::keyClicks(view.urlField(), QStringLiteral("http://localhost:4000/in"));
        QTest::mouseClick(view.backButton(), Qt::LeftButton);
        QTest::mouseClick(view.typeCard(Type::outgoing), Qt::LeftButton);
        QVERIFY(!view.urlField()->isVisible());
        view.nameField()->setText(QStringLiteral("Sender"));
        create(view);
        const std::optional<WebhookApp> row = onlyRowWithName(QStringLiteral("Sender"));
        QCOMPARE(row->appType, Type::outgoing);
        // The outgoing row stores that URL and turns forwarding on, as for an incoming app.
        QCOMPARE(row->localUrl, QStringLiteral("http://localhost:4000/in"));
        QVERIFY(row->isForwardingEnabled);
    }

    // After the create the registration runs; its stored relay URL replaces
    // the placeholder and can be copied.
    void registrationFillsInTheRelayURL()
    {
        // The 200 ms delay keeps the registration running during the first checks after create.
        m_fixture->api->answerAll(FakeServiceAPI::success("rid", "https://relay.example/u/shop").withDelay(200ms));
        AppCreationView &view = openSheet(Type::incoming);
        view.nameField()->setText(QStringLiteral("Shop"));
        create(view);
        // No relay URL label exists until the registration has answered.
        QVERIFY(!view.relayURLLabel());
        // While the registration runs, the progress indicator shows and Retry is hidden.
        QVERIFY(view.registrationProgress()->isVisible());
        QVERIFY(!view.retryButton()->isVisible());

        // Polled until the answer arrives and the label is created with the URL returned.
        QTRY_VERIFY(view.relayURLLabel());
        QCOMPARE(view.relayURLLabel()->fullText(), QStringLiteral("https://relay.example/u/shop"));
        QCOMPARE(view.createdApp()->cloudStatus, WebhookApp::CloudStatus::registered);
        // value(0) gives null when the sheet has no CopyButton, which the next line checks.
        auto *copy = view.findChildren<CopyButton *>().value(0);
        QVERIFY(copy);
        QCOMPARE(copy->toolTip(), QStringLiteral("Copy Relay URL"));
        QTest::mouseClick(copy, Qt::LeftButton);
        // Clicking copies the full relay URL to the system clipboard.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("https://relay.example/u/shop"));
    }

    void failedRegistrationOffersRetry()
    {
        // Not the first app, so AppState starts no registration of its own.
        m_fixture->insert(AppStateFixture::makeApp(QStringLiteral("Old"), QStringLiteral("old"), 1));
        // Waits until the state has loaded the inserted row before the sheet opens.
        QVERIFY(m_fixture->waitForApps(1));
        // Every registration call now gets a 500 failure.
        m_fixture->api->answerAll(FakeServiceAPI::failure(500, "down"));
        AppCreationView &view = openSheet(Type::outgoing);
        view.nameField()->setText(QStringLiteral("Flaky"));
        create(view);
        // Waits for the one registration started by this create before checking its outcome.
        QVERIFY(m_fixture->api->waitForRegistrations(1));
        QTRY_VERIFY(!m_fixture->state->isRegisteringCloud());
        // The failure is read from the sheet's created app, which is updated as the status
        // changes.
        QTRY_COMPARE(view.createdApp()->cloudStatus, WebhookApp::CloudStatus::failed);
        // After a failure Retry shows and the progress indicator is hidden, the reverse of a
        // running registration.
        QVERIFY(view.retryButton()->isVisible());
        QVERIFY(!view.registrationProgress()->isVisible());

        // Retry registers again; the progress shows while it runs.
        m_fixture->api->answerAll(FakeServiceAPI::success("rid", "https://relay.example/u/flaky").withDelay(300ms));
        // The call count before Retry, so the checks below prove it started exactly one new
        // registration.
        const int before = m_fixture->api->registrationCount();
        QTest::mouseClick(view.retryButton(), Qt::LeftButton);
        // The 300 ms delay keeps the new registration running while these two checks run.
        QVERIFY(view.registrationProgress()->isVisible());
        QVERIFY(!view.retryButton()->isVisible());
        QVERIFY(m_fixture->api->waitForRegistrations(before + 1));
        QTRY_VERIFY(!m_fixture->state->isRegisteringCloud());
        QCOMPARE(m_fixture->api->registrationCount(), before + 1);
        // The status is read from the stored row, not the sheet's copy, so this shows the success
        // was written.
        QTRY_COMPARE(m_fixture->row(*view.createdApp()->id)->cloudStatus, WebhookApp::CloudStatus::registered);
    }

    void withoutRelayIdTheAppIsCreatedAndWaits()
    {
        // With no base relay id, the create must still succeed.
        m_fixture->state->relayAccount().setBaseRelayId(std::nullopt);
        AppCreationView &view = openSheet(Type::incoming);
        view.nameField()->setText(QStringLiteral("Offline"));
        create(view);
        QCOMPARE(view.step(), Step::created);
        // The row stores an empty base relay id.
        QCOMPARE(onlyRowWithName(QStringLiteral("Offline"))->baseRelayId, QString());
        // Retry shows at once, and no registration is started or sent to the service.
        QVERIFY(view.retryButton()->isVisible());
        QVERIFY(!m_fixture->state->isRegisteringCloud());
        QCOMPARE(m_fixture->api->registrationCount(), 0);
    }

    void doneSelectsTheCreatedApp()
    {
        AppCreationView &view = openSheet(Type::incoming);
        view.nameField()->setText(QStringLiteral("Picked"));
        create(view);
        // Done accepts the dialog and selects the new app in the app state.
        QTest::mouseClick(view.doneButton(), Qt::LeftButton);
        QCOMPARE(view.result(), int(QDialog::Accepted));
        QCOMPARE(m_fixture->state->selectedAppId(), view.createdApp()->id);
    }

    void cancelAndEscape()
    {
        AppCreationView &view = openSheet(Type::incoming);
        // No way out of the form but Back.
        QTest::keyClick(view.nameField(), Qt::Key_Escape);
        // Escape on the configure step leaves the sheet open.
        QVERIFY(view.isVisible());
        QTest::mouseClick(view.backButton(), Qt::LeftButton);
        // Back first leads to chooseType, where Cancel rejects the dialog and closes it with
        // nothing inserted.
        QTest::mouseClick(view.cancelButton(), Qt::LeftButton);
        QCOMPARE(view.result(), int(QDialog::Rejected));
        QVERIFY(!view.isVisible());
        QVERIFY(m_fixture->rows().isEmpty());
    }
};

// QTEST_MAIN builds the application object and runs every private slot as a test. The moc include
// below is required because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestAppCreationView)
#include "tst_app_creation_view.moc"
