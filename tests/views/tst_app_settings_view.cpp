// SPDX-License-Identifier: MIT
#include "app_state_fixture.h"

#include "views/apps/app_settings_view.h"
#include "views/common/label.h"
#include "views/common/palette.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace velquist;
using namespace velquist::testing;
using Type = WebhookApp::AppType;

class TestAppSettingsView : public QObject
{
    Q_OBJECT

    std::unique_ptr<AppStateFixture> m_fixture;
    // Reset in cleanup before the fixture, whose commands the sheet uses.
    std::unique_ptr<AppSettingsView> m_view;

    // Builds a settings sheet for the given app, which replaces and destroys any earlier sheet,
    // shows it and waits for it to be exposed. A failed wait only logs a warning.
    AppSettingsView &open(const WebhookApp &app)
    {
        m_view = std::make_unique<AppSettingsView>(m_fixture->state->commands(), app);
        m_view->show();
        if (!QTest::qWaitForWindowExposed(m_view.get()))
            qWarning("sheet not exposed");
        return *m_view;
    }

    // Inserts an app named "Shop" with slug "shop" and the given type, local URL and forwarding
    // flag, and can also drop its relay URL and relay id. It returns the row from the fixture's
    // insert, whose id the tests read back.
    WebhookApp insert(Type type, std::optional<QString> localUrl, bool forwarding, bool withRelay = true)
    {
        WebhookApp app = AppStateFixture::makeApp(QStringLiteral("Shop"), QStringLiteral("shop"), 1, type);
        app.localUrl = localUrl;
        app.isForwardingEnabled = forwarding;
        if (!withRelay) {
            app.relayUrl.reset();
            app.relayId.reset();
        }
        return m_fixture->insert(app);
    }

private Q_SLOTS:
    void init()
    {
        // Every test function gets its own started fixture, so rows do not carry over between
        // tests.
        m_fixture = std::make_unique<AppStateFixture>(false);
        m_fixture->start();
    }

    void cleanup()
    {
        m_view.reset();
        m_fixture.reset();
    }

    void showsTheAppAndItsURLs()
    {
        const WebhookApp app = insert(Type::incoming, std::nullopt, false, false);
        AppSettingsView &view = open(app);
        QCOMPARE(view.nameField()->text(), QStringLiteral("Shop"));
        // The name field has focus when the sheet opens.
        QVERIFY(view.nameField()->hasFocus());
        QVERIFY(view.urlField());
        QCOMPARE(view.urlField()->text(), QString());
        // An app with no local URL shows an empty field with a placeholder.
        QCOMPARE(view.urlField()->placeholderText(), QStringLiteral("http://localhost:8000"));
        // With the relay URL removed there is no relay URL label.
        QVERIFY(!view.relayURLLabel());
        QCOMPARE(view.localURLLabel()->fullText(), QStringLiteral("http://localhost:8747/shop"));
        bool slugNote = false;
        // The search ORs over every Label in the sheet, so the note passes if any one label has
        // the exact text.
        for (const Label *label : view.findChildren<Label *>())
            slugNote |= label->fullText()
                == QStringLiteral("Renaming won't affect your URLs. The slug \"shop\" stays the same.");
        QVERIFY(slugNote);
    }

    void outgoingAppHasNoURLField()
    {
        const WebhookApp app = insert(Type::outgoing, QStringLiteral("http://localhost:1/x"), false);
        AppSettingsView &view = open(app);
        // urlField() is null for an outgoing app, not merely hidden.
        QVERIFY(!view.urlField());
        // The label shows the relay URL that makeApp gave the row.
        QCOMPARE(view.relayURLLabel()->fullText(), QStringLiteral("https://relay.invalid/shop"));
    }

    // One UPDATE writes name, URL and the forwarding switch: forwarding is on
    // exactly when a URL is given, whatever it was before.
    void saveWritesNameURLAndForwarding_data()
    {
        // Stored URL and forwarding flag describe the row before the edit. The last three columns
        // are what the row must hold after Save.
        QTest::addColumn<Type>("type");
        QTest::addColumn<std::optional<QString>>("storedUrl");
        QTest::addColumn<bool>("storedForwarding");
        QTest::addColumn<QString>("typedName");
        QTest::addColumn<QString>("typedUrl"); // ignored for outgoing apps
        QTest::addColumn<QString>("name");
        QTest::addColumn<std::optional<QString>>("url");
        QTest::addColumn<bool>("forwarding");
        const std::optional<QString> none;
        const std::optional<QString> hook = QStringLiteral("http://localhost:3000/hook");
        // With no URL typed, forwarding stays off.
        QTest::newRow("no URL, nothing typed") << Type::incoming << none << false << "Shop"
                                               << ""
                                               << "Shop" << none << false;
        // The URL is trimmed, trailing newline included, and forwarding turns on.
        QTest::newRow("URL trimmed, line break too") << Type::incoming << none << false << "Shop"
                                                     << "  http://localhost:3000/hook\n"
                                                     << "Shop" << hook << true;
        QTest::newRow("name trimmed") << Type::incoming << none << false << " \tRenamed "
                                      << ""
                                      << "Renamed" << none << false;
        // The stored URL had forwarding switched off. Saving the same URL turns it on, because
        // forwarding follows whether a URL is present.
        QTest::newRow("switched-off forwarding comes back") << Type::incoming << hook << false << "Shop"
                                                            << "http://localhost:3000/hook"
                                                            << "Shop" << hook << true;
        // Clearing the field removes the URL and turns forwarding off, although it was on.
        QTest::newRow("cleared URL turns forwarding off") << Type::incoming << hook << true << "Shop"
                                                          << ""
                                                          << "Shop" << none << false;
        // The stored URL has surrounding spaces and there is no field to edit it. Saving trims it
        // and turns forwarding on.
        QTest::newRow("outgoing keeps its hidden URL")
            << Type::outgoing << std::optional<QString>(QStringLiteral(" http://localhost:3000/hook ")) << false
            << "Out"
            << ""
            << "Out" << hook << true;
    }

    void saveWritesNameURLAndForwarding()
    {
        QFETCH(Type, type);
        QFETCH(std::optional<QString>, storedUrl);
        QFETCH(bool, storedForwarding);
        QFETCH(QString, typedName);
        QFETCH(QString, typedUrl);
        QFETCH(QString, name);
        QFETCH(std::optional<QString>, url);
        QFETCH(bool, forwarding);
        const WebhookApp app = insert(type, storedUrl, storedForwarding);
        AppSettingsView &view = open(app);
        view.nameField()->setText(typedName);
        // Outgoing apps have no URL field, so typedUrl is only set when one exists.
        if (view.urlField())
            view.urlField()->setText(typedUrl);
        QTest::mouseClick(view.saveButton(), Qt::LeftButton);
        // Save finishes asynchronously, so the accepted result is polled.
        QTRY_COMPARE(view.result(), int(QDialog::Accepted));
        const std::optional<WebhookApp> row = m_fixture->row(*app.id);
        QCOMPARE(row->name, name);
        QCOMPARE(row->localUrl, url);
        QCOMPARE(row->isForwardingEnabled, forwarding);
        // Renaming never changes the slug, and the relay URL is written back unchanged.
        QCOMPARE(row->slug, QStringLiteral("shop"));
        QCOMPARE(row->relayUrl, app.relayUrl);
    }

    // A URL no forward could reach is not saved: the sheet says why (the
    // rule's table is the creation sheet's test) and the message follows
    // the field as it is mended. An outgoing app's hidden URL is not the
    // user's input here and is written back as stored.
    void invalidURLIsNotSaved()
    {
        const WebhookApp app = insert(Type::incoming, QStringLiteral("http://localhost:3000/hook"), true);
        AppSettingsView &view = open(app);
        view.urlField()->setText(QStringLiteral("localhost"));
        // Return in the URL field tries to save, but the refused URL keeps the sheet open and
        // starts no write.
        QTest::keyClick(view.urlField(), Qt::Key_Return);
        QVERIFY(view.isVisible());
        QVERIFY(!view.isSaving());
        QVERIFY(view.errorLabel()->isVisible());
        QCOMPARE(view.errorLabel()->currentColor(), Palette::red());
        QVERIFY2(view.errorLabel()->fullText().startsWith(QLatin1String("The forwarding URL must be a full address")),
                 qPrintable(view.errorLabel()->fullText()));
        QVERIFY(view.urlField()->hasFocus());
        // The stored URL is still the one from before the edit.
        QCOMPARE(m_fixture->row(*app.id)->localUrl, QStringLiteral("http://localhost:3000/hook"));

        QTest::keyClick(view.urlField(), Qt::Key_End);
        // Appending " x" changes the message while typing, from the scheme rule to the spaces
        // rule.
        QTest::keyClicks(view.urlField(), QStringLiteral(" x"));
        QCOMPARE(view.errorLabel()->fullText(), QStringLiteral("The forwarding URL can't contain spaces."));
        view.urlField()->setText(QStringLiteral("http://localhost:4000/hook"));
        // A valid URL clears the message at once, before any save.
        QVERIFY(!view.error());
        QVERIFY(!view.errorLabel()->isVisibleTo(&view));
        QTest::keyClick(view.urlField(), Qt::Key_Return);
        QTRY_COMPARE(view.result(), int(QDialog::Accepted));
        // The second Return saves the new URL.
        QCOMPARE(m_fixture->row(*app.id)->localUrl, QStringLiteral("http://localhost:4000/hook"));

        // An outgoing app whose stored URL "localhost" would fail the check.
        WebhookApp outgoing = AppStateFixture::makeApp(QStringLiteral("Out"), QStringLiteral("out"), 2, Type::outgoing);
        outgoing.localUrl = QStringLiteral("localhost");
        outgoing = m_fixture->insert(outgoing);
        AppSettingsView &second = open(outgoing);
        QTest::mouseClick(second.saveButton(), Qt::LeftButton);
        QTRY_COMPARE(second.result(), int(QDialog::Accepted));
        // Saving leaves that URL as stored, with no error.
        QCOMPARE(m_fixture->row(*outgoing.id)->localUrl, QStringLiteral("localhost"));
    }

    void blankNameDisablesSave()
    {
        AppSettingsView &view = open(insert(Type::incoming, std::nullopt, false));
        view.nameField()->setText(QStringLiteral(" \t "));
        // A name of only blanks disables Save.
        QVERIFY(!view.saveButton()->isEnabled());
        // With Save disabled, Return neither closes the sheet nor writes anything.
        QTest::keyClick(view.nameField(), Qt::Key_Return);
        QVERIFY(view.isVisible());
        QCOMPARE(m_fixture->row(*view.app().id)->name, QStringLiteral("Shop"));
    }

    void twoAppsMayShareAName()
    {
        const WebhookApp first = insert(Type::incoming, std::nullopt, false);
        WebhookApp other = AppStateFixture::makeApp(QStringLiteral("Other"), QStringLiteral("other"), 2);
        other = m_fixture->insert(other);
        AppSettingsView &view = open(other);
        // Settings do not check names against other apps: two apps may share a name as long as
        // their slugs differ.
        view.nameField()->setText(first.name);
        QTest::mouseClick(view.saveButton(), Qt::LeftButton);
        QTRY_COMPARE(view.result(), int(QDialog::Accepted));
        QCOMPARE(m_fixture->row(*other.id)->name, first.name);
    }

    void returnSavesAndEscapeCancels()
    {
        const WebhookApp app = insert(Type::incoming, std::nullopt, false);
        AppSettingsView &view = open(app);
        // Selecting all first makes the typed text replace the old name.
        view.nameField()->selectAll();
        QTest::keyClicks(view.nameField(), QStringLiteral("Typed"));
        QTest::keyClick(view.nameField(), Qt::Key_Return);
        QTRY_COMPARE(view.result(), int(QDialog::Accepted));
        QCOMPARE(m_fixture->row(*app.id)->name, QStringLiteral("Typed"));

        // The second sheet opens on the row as just saved.
        AppSettingsView &second = open(*m_fixture->row(*app.id));
        QTest::keyClicks(second.nameField(), QStringLiteral(" more"));
        QTest::keyClick(second.nameField(), Qt::Key_Escape);
        // Escape rejects the sheet, and the text typed in it is not written.
        QCOMPARE(second.result(), int(QDialog::Rejected));
        QCOMPARE(m_fixture->row(*app.id)->name, QStringLiteral("Typed"));
    }

    void failedWriteShowsErrorAndKeepsTheForm()
    {
        // Writes give up on the other writer's lock after a short wait.
        m_fixture = std::make_unique<AppStateFixture>(false);
        // This fixture's writes give up after waiting 200 ms for the lock.
        m_fixture->start(std::chrono::milliseconds(200));
        const WebhookApp app = insert(Type::incoming, std::nullopt, false);
        AppSettingsView &view = open(app);
        view.nameField()->setText(QStringLiteral("Renamed"));
        {
            // The lock is held only in this block, so the save below the block meets no other
            // writer.
            WriteLockHolder lock(m_fixture->databasePath());
            QSignalSpy failed(&view, &AppSettingsView::saveFailed);
            QTest::mouseClick(view.saveButton(), Qt::LeftButton);
            // While the write runs, isSaving is true and Save is disabled, which blocks a second
            // save.
            QVERIFY(view.isSaving());
            QVERIFY(!view.saveButton()->isEnabled());
            // QSignalSpy::wait waits up to 5 seconds for saveFailed.
            QVERIFY(failed.wait());
        }
        QVERIFY(view.saveButton()->isEnabled());
        QVERIFY(view.isVisible());
        QVERIFY(view.errorLabel()->isVisible());
        QVERIFY2(view.errorLabel()->fullText().contains(QLatin1String("database is locked")),
                 qPrintable(view.errorLabel()->fullText()));
        QCOMPARE(view.errorLabel()->currentColor(), Palette::red());
        // On failure the sheet stays open and keeps the typed name, while the row keeps "Shop".
        QCOMPARE(view.nameField()->text(), QStringLiteral("Renamed"));
        QCOMPARE(m_fixture->row(*app.id)->name, QStringLiteral("Shop"));
        // Again, with the other writer gone.
        QTest::mouseClick(view.saveButton(), Qt::LeftButton);
        QTRY_COMPARE(view.result(), int(QDialog::Accepted));
        QCOMPARE(m_fixture->row(*app.id)->name, QStringLiteral("Renamed"));
    }

    void appDeletedWhileOpenClosesQuietly()
    {
        const WebhookApp app = insert(Type::incoming, std::nullopt, false);
        AppSettingsView &view = open(app);
        // Deletes the row behind the open sheet.
        m_fixture->state->database().deleteApp(app);
        view.nameField()->setText(QStringLiteral("Ghost"));
        QTest::mouseClick(view.saveButton(), Qt::LeftButton);
        // Saving a deleted app still accepts the sheet with no error and does not bring the row
        // back.
        QTRY_COMPARE(view.result(), int(QDialog::Accepted));
        QVERIFY(!view.error());
        QVERIFY(m_fixture->rows().isEmpty());
    }
};

// The moc include below is needed because this Q_OBJECT class is declared in the .cpp file.
QTEST_MAIN(TestAppSettingsView)
#include "tst_app_settings_view.moc"
