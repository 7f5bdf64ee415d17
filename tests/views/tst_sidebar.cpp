// SPDX-License-Identifier: MIT
#include "app_state_fixture.h"

#include "capture/relay_account.h"
#include "views/apps/sidebar.h"
#include "views/common/appearance.h"
#include "views/common/palette.h"

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QToolButton>

using namespace velquist;
using namespace velquist::testing;
using Dot = AppListModel::RelayDot;

// Registers the enum with the meta-type system so it can be a QTest::addColumn column and be
// fetched with QFETCH.
Q_DECLARE_METATYPE(velquist::AppListModel::RelayDot)

class TestSidebar : public QObject
{
    Q_OBJECT

    std::unique_ptr<AppStateFixture> m_fixture;
    // Rebuilt by makeSidebar and reset in cleanup before the fixture, because the sidebar is built
    // on the fixture's state and its commands.
    std::unique_ptr<Sidebar> m_sidebar;

    // Replaces any earlier sidebar, then shows it at a fixed size and waits until it is exposed;
    // if exposure times out it only warns, and the test goes on.
    Sidebar &makeSidebar()
    {
        m_sidebar = std::make_unique<Sidebar>(*m_fixture->state, m_fixture->state->commands());
        m_sidebar->resize(260, 400);
        m_sidebar->show();
        if (!QTest::qWaitForWindowExposed(m_sidebar.get()))
            qWarning("sidebar not exposed");
        return *m_sidebar;
    }

    // Passes name, slug and minute to the fixture's makeApp and returns the app as inserted.
    WebhookApp insert(const QString &name, const QString &slug, int minute)
    {
        return m_fixture->insert(AppStateFixture::makeApp(name, slug, minute));
    }

    QStringList shownNames() const
    {
        // The names of the apps the current search lets through, in the sidebar's order.
        QStringList names;
        for (const WebhookApp &app : m_sidebar->filteredApps())
            names << app.name;
        return names;
    }

    // The entries as they read, mnemonics left out.
    static QStringList entries(const QMenu &menu)
    {
        // A separator becomes "--" and every '&' is removed, so entries compare as plain text.
        QStringList result;
        for (const QAction *action : menu.actions())
            result << (action->isSeparator() ? QStringLiteral("--") : QString(action->text()).remove(u'&'));
        return result;
    }

    // Returns the first action whose text, without '&', equals the given text, or null when none
    // does.
    static QAction *entry(const QMenu &menu, const QString &text)
    {
        for (QAction *action : menu.actions()) {
            if (QString(action->text()).remove(u'&') == text)
                return action;
        }
        return nullptr;
    }

private Q_SLOTS:
    // Each test gets a fresh fixture; the sidebar is made later, by the test, once the fixture is
    // set up.
    void init() { m_fixture = std::make_unique<AppStateFixture>(false); }

    void cleanup()
    {
        // The sidebar goes first, while the state it was built on still exists.
        m_sidebar.reset();
        m_fixture.reset();
    }

    void emptyTableAtLaunchOpensNoSheet()
    {
        // The cast reaches the observer behind the started state, and the spy counts each list the
        // observer delivers.
        QSignalSpy delivered(&static_cast<WiredState &>(m_fixture->start()).appsObserver(), &AppsObserver::applied);
        Sidebar &sidebar = makeSidebar();
        // The first delivery is the empty list present at launch; it is not a change, so nothing
        // loads and no creation sheet opens.
        QTRY_COMPARE(delivered.size(), 1); // the first list, empty
        QVERIFY(!m_fixture->state->isShowingCreation());
        QVERIFY(!sidebar.hasLoaded());

        // The first app makes the first change, which selects it.
        const WebhookApp first = insert(QStringLiteral("First"), QStringLiteral("first"), 1);
        // The first app's insertion is the first change: the sidebar counts as loaded and selects
        // that app.
        QTRY_VERIFY(sidebar.hasLoaded());
        QCOMPARE(m_fixture->state->selectedAppId(), first.id);
        QVERIFY(!m_fixture->state->isShowingCreation());

        // Only the add button opens the creation sheet here.
        QTest::mouseClick(sidebar.addButton(), Qt::LeftButton);
        QVERIFY(m_fixture->state->isShowingCreation());
    }

    void firstChangeToEmptyOpensTheSheet()
    {
        // Inserted before start, so the list present at showing already holds this app.
        const WebhookApp only = insert(QStringLiteral("Only"), QStringLiteral("only"), 1);
        m_fixture->start();
        QVERIFY(m_fixture->waitForApps(1));
        Sidebar &sidebar = makeSidebar();
        QCOMPARE(sidebar.filteredApps().size(), 1);
        QVERIFY(!sidebar.hasLoaded()); // the list present at showing is not a change

        // Deleting the only app is the first change, and it empties the list, which opens the
        // creation sheet and leaves nothing selected.
        m_fixture->state->database().deleteApp(only);
        QTRY_VERIFY(sidebar.hasLoaded());
        QVERIFY(m_fixture->state->isShowingCreation());
        QVERIFY(!m_fixture->state->selectedAppId());
    }

    void laterChangeToEmptyOpensNothing()
    {
        m_fixture->start();
        Sidebar &sidebar = makeSidebar();
        // The first change is this insertion, so the later delete that empties the list is not the
        // first change.
        const WebhookApp app = insert(QStringLiteral("Brief"), QStringLiteral("brief"), 1);
        QTRY_VERIFY(sidebar.hasLoaded());
        m_fixture->state->database().deleteApp(app);
        QVERIFY(m_fixture->waitForApps(0));
        // An empty list reached by a later change opens no sheet.
        QVERIFY(!m_fixture->state->isShowingCreation());
    }

    void deleteSelectedAppClearsSelectionFirst()
    {
        const WebhookApp a = insert(QStringLiteral("A"), QStringLiteral("a"), 1);
        const WebhookApp b = insert(QStringLiteral("B"), QStringLiteral("b"), 2);
        const WebhookApp c = insert(QStringLiteral("C"), QStringLiteral("c"), 3);
        m_fixture->start();
        QVERIFY(m_fixture->waitForApps(3));
        Sidebar &sidebar = makeSidebar();
        m_fixture->state->setSelectedAppId(b.id);

        // Another app: the selection stays.
        sidebar.deleteApp(c);
        // Read right after the call, before any observation delivers the new list.
        QCOMPARE(m_fixture->state->selectedAppId(), b.id);
        QVERIFY(m_fixture->waitForApps(2));
        QCOMPARE(m_fixture->state->selectedAppId(), b.id);

        // The selected one: cleared at once, then the first app is picked.
        sidebar.deleteApp(b);
        // Deleting the selected app clears the selection at once, before the write has been
        // applied.
        QVERIFY(!m_fixture->state->selectedAppId());
        QVERIFY(m_fixture->waitForApps(1));
        // Once the list without B arrives, the first remaining app, A, is selected.
        QTRY_COMPARE(m_fixture->state->selectedAppId(), a.id);
        QCOMPARE(m_fixture->rows().size(), 1);
    }

    void selectionFollowsBothWays()
    {
        const WebhookApp a = insert(QStringLiteral("A"), QStringLiteral("a"), 1);
        const WebhookApp b = insert(QStringLiteral("B"), QStringLiteral("b"), 2);
        m_fixture->start();
        QVERIFY(m_fixture->waitForApps(2));
        Sidebar &sidebar = makeSidebar();
        QListView *list = sidebar.listView();
        // The tester checks the list model's invariants for as long as it lives, failing the test
        // through QtTest.
        QAbstractItemModelTester tester(list->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);

        // Row 1 is B, so a click on its centre must set B as the selected app in the state.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(1, 0)).center());
        QCOMPARE(m_fixture->state->selectedAppId(), b.id);

        // The other direction: a selection set in the state moves the list's current row.
        m_fixture->state->setSelectedAppId(a.id);
        QCOMPARE(list->selectionModel()->currentIndex().row(), 0);

        // A search that hides the selected app keeps it selected in AppState,
        // and the row is selected again when it shows.
        QTest::keyClicks(sidebar.searchField(), QStringLiteral("B"));
        QCOMPARE(sidebar.filteredApps().size(), 1);
        // The list has nothing selected while A is hidden, yet the state still holds A.
        QVERIFY(!list->selectionModel()->hasSelection());
        QCOMPARE(m_fixture->state->selectedAppId(), a.id);
        sidebar.searchField()->clear();
        // Clearing the search brings A back at row 0, current and selected again.
        QCOMPARE(list->selectionModel()->currentIndex().row(), 0);
        QVERIFY(list->selectionModel()->isSelected(list->model()->index(0, 0)));
    }

    // Ctrl-click on the selected row would clear only the list's selection:
    // the row stays selected, as AppState still has it.
    void ctrlClickOnTheSelectedRowKeepsItSelected()
    {
        const WebhookApp a = insert(QStringLiteral("A"), QStringLiteral("a"), 1);
        insert(QStringLiteral("B"), QStringLiteral("b"), 2);
        m_fixture->start();
        QVERIFY(m_fixture->waitForApps(2));
        Sidebar &sidebar = makeSidebar();
        QListView *list = sidebar.listView();
        m_fixture->state->setSelectedAppId(a.id);
        QVERIFY(list->selectionModel()->isSelected(list->model()->index(0, 0)));

        const QPoint row = list->visualRect(list->model()->index(0, 0)).center();
        // A Ctrl-click on a selected row would normally deselect it in the view.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, row);
        QCOMPARE(m_fixture->state->selectedAppId(), a.id);
        // Exactly one row stays selected: the one the state holds.
        QCOMPARE(list->selectionModel()->selectedIndexes().size(), 1);
        QVERIFY(list->selectionModel()->isSelected(list->model()->index(0, 0)));
    }

    void searchField_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("shown");
        // An empty search shows every app in insertion order.
        QTest::newRow("nothing") << "" << QStringList{"payments", "Two  Spaces", "Orders"};
        // Matching ignores case: "PAY" finds "payments".
        QTest::newRow("upper case") << "PAY" << QStringList{"payments"};
        // The search is not trimmed, so two spaces match only the name with two spaces in a row.
        QTest::newRow("two spaces") << "  " << QStringList{"Two  Spaces"};
        // Only "Orders" has the slug "order-hooks", and nothing shows, so slugs are not searched.
        QTest::newRow("slug only") << "order-hooks" << QStringList{};
    }

    void searchField()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, shown);
        insert(QStringLiteral("payments"), QStringLiteral("payments"), 1);
        insert(QStringLiteral("Two  Spaces"), QStringLiteral("two-spaces"), 2);
        insert(QStringLiteral("Orders"), QStringLiteral("order-hooks"), 3);
        m_fixture->start();
        QVERIFY(m_fixture->waitForApps(3));
        Sidebar &sidebar = makeSidebar();
        QCOMPARE(sidebar.searchField()->placeholderText(), QStringLiteral("Search apps"));
        QTest::keyClicks(sidebar.searchField(), typed);
        QCOMPARE(sidebar.searchText(), typed);
        QCOMPARE(shownNames(), shown);
        // The list model shows exactly the filtered apps.
        QCOMPARE(sidebar.listView()->model()->rowCount(), shown.size());
    }

    void relayDotColours_data()
    {
        QTest::addColumn<Dot>("dot");
        QTest::addColumn<QColor>("color");
        QTest::newRow("connected") << Dot::connected << Palette::green();
        // Connecting and reconnecting share orange; only listening off uses gray rather than a
        // palette colour.
        QTest::newRow("connecting") << Dot::connecting << Palette::orange();
        QTest::newRow("reconnecting") << Dot::reconnecting << Palette::orange();
        QTest::newRow("disconnected") << Dot::disconnected << Palette::red();
        QTest::newRow("listening off") << Dot::listeningOff << StandardColor::gray();
    }

    void relayDotColours()
    {
        QFETCH(Dot, dot);
        QFETCH(QColor, color);
        // relayDotColor is static, so no sidebar is built for these rows.
        QCOMPARE(Sidebar::relayDotColor(dot), color);
    }

    void contextMenuEntries_data()
    {
        QTest::addColumn<bool>("offline");
        QTest::addColumn<bool>("hasRelayUrl");
        QTest::addColumn<QString>("relayEntry");
        // With the relay online, a relay URL gives a copy entry; without one the relay entry is
        // left out.
        QTest::newRow("online with relay URL") << false << true << "Copy Relay URL";
        QTest::newRow("online without relay URL") << false << false << "";
        // Offline, the relay entry reads "Cloud relay offline" whether or not there is a URL.
        QTest::newRow("offline with relay URL") << true << true << "Cloud relay offline";
        QTest::newRow("offline without relay URL") << true << false << "Cloud relay offline";
    }

    void contextMenuEntries()
    {
        QFETCH(bool, offline);
        QFETCH(bool, hasRelayUrl);
        QFETCH(QString, relayEntry);
        WebhookApp app = AppStateFixture::makeApp(QStringLiteral("My App"), QStringLiteral("my-app"), 1);
        // Clearing the relay URL before insertion gives the rows without one.
        if (!hasRelayUrl)
            app.relayUrl.reset();
        app = m_fixture->insert(app);
        m_fixture->start();
        // The offline flag is set before the sidebar and menu are built, so the menu reflects it.
        m_fixture->state->relayAccount().setCloudRelayOffline(offline);
        Sidebar &sidebar = makeSidebar();

        // The test owns the menu and deletes it at the end of the test.
        std::unique_ptr<QMenu> menu(sidebar.contextMenu(app, &sidebar));
        // The fixed layout: Listening, a separator, the optional relay entry, Copy Local Listen
        // URL, a separator, then Clear Webhooks and Delete App.
        QStringList expected{"Listening", "--"};
        if (!relayEntry.isEmpty())
            expected << relayEntry;
        expected << "Copy Local Listen URL"
                 << "--"
                 << "Clear Webhooks"
                 << "Delete App";
        QCOMPARE(entries(*menu), expected);
        // Each entry that does something has its mnemonic.
        for (const QAction *action : menu->actions())
            QVERIFY2(action->isSeparator() || !action->isEnabled() || action->text().contains(u'&'),
                     qPrintable(action->text()));
        QVERIFY(entry(*menu, QStringLiteral("Listening"))->isChecked());
        // The offline entry is shown but cannot be triggered.
        if (offline)
            QVERIFY(!entry(*menu, relayEntry)->isEnabled());

        entry(*menu, QStringLiteral("Copy Local Listen URL"))->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("http://localhost:8747/my-app"));
        if (relayEntry == QLatin1String("Copy Relay URL")) {
            entry(*menu, relayEntry)->trigger();
            // The relay URL is copied only in the one row where its entry is enabled.
            QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("https://relay.invalid/my-app"));
        }
    }

    void contextMenuWritesTheDatabase()
    {
        const WebhookApp app = insert(QStringLiteral("Hooks"), QStringLiteral("hooks"), 1);
        m_fixture->start();
        QVERIFY(m_fixture->waitForApps(1));
        // One payload for the app, with only the fields set here, so Clear Webhooks has a row to
        // remove.
        Payload payload;
        payload.appId = *app.id;
        payload.method = QStringLiteral("POST");
        payload.headers = QStringLiteral("{}");
        payload.receivedAt = QDateTime::currentDateTimeUtc();
        m_fixture->state->database().insertPayload(payload);
        Sidebar &sidebar = makeSidebar();

        std::unique_ptr<QMenu> menu(sidebar.contextMenu(app, &sidebar));
        // The writes run off the GUI thread, in order.
        entry(*menu, QStringLiteral("Listening"))->trigger();
        // Triggered right after Listening; both writes are queued before either is checked.
        entry(*menu, QStringLiteral("Clear Webhooks"))->trigger();
        // The Listening entry starts checked, so triggering it turns listening off in the table.
        QTRY_VERIFY(!m_fixture->row(*app.id)->isListening);
        // Counts payload rows through the database writer's read, so the count comes after the
        // queued writes.
        const auto payloads = [this] {
            return m_fixture->state->database().writer().read([](Connection &db) {
                Statement count = db.statement("SELECT COUNT(*) FROM payload");
                count.step();
                return count.int64(0);
            });
        };
        // Clear Webhooks removed the one payload.
        QTRY_COMPARE(payloads(), 0);
        // The rows follow the table through the observation.
        QTRY_COMPARE(sidebar.model()->app(0).isListening, false);
    }

    // A write that meets the other program's write fails, is logged and
    // dropped; the row keeps what the table holds.
    void failedWritesAreDiscarded()
    {
        m_fixture->start(std::chrono::milliseconds(100));
        const WebhookApp app = insert(QStringLiteral("Held"), QStringLiteral("held"), 1);
        QVERIFY(m_fixture->waitForApps(1));
        Sidebar &sidebar = makeSidebar();
        std::unique_ptr<QMenu> menu(sidebar.contextMenu(app, &sidebar));
        QSignalSpy discarded(&m_fixture->state->commands(), &AppCommands::writeDiscarded);
        {
            // While this holder lives the database file is write-locked, so both writes fail;
            // leaving the block releases it.
            WriteLockHolder lock(m_fixture->databasePath());
            // Each ignoreMessage both hides its warning and requires it to appear, or the test
            // fails.
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^setListening failed: SQLite error")));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^deleteApp failed: SQLite error")));
            entry(*menu, QStringLiteral("Listening"))->trigger();
            entry(*menu, QStringLiteral("Delete App"))->trigger();
            // Waits, still inside the locked block, until both writes have been discarded.
            QTRY_COMPARE(discarded.size(), 2);
        }
        // Discards arrive in the order the entries were triggered, each named by its operation.
        QCOMPARE(discarded.at(0).at(0).toString(), QStringLiteral("setListening"));
        QCOMPARE(discarded.at(1).at(0).toString(), QStringLiteral("deleteApp"));
        // The app still exists and still listens, in the table and in the sidebar's model.
        QCOMPARE(m_fixture->rows().size(), 1);
        QVERIFY(m_fixture->row(*app.id)->isListening);
        QVERIFY(sidebar.model()->app(0).isListening);
    }
};

QTEST_MAIN(TestSidebar)
#include "tst_sidebar.moc"
