// SPDX-License-Identifier: MIT
#include "views/main_window/content_view.h"
#include "views/main_window/empty_column_view.h"

#include "views/apps/app_settings_view.h"
#include "views/apps/sidebar.h"
#include "views/common/context_menu_keys.h"
#include "views/common/label.h"
#include "views/common/palette.h"
#include "views/common/text_style.h"
#include "views/inspector/payload_detail_view.h"
#include "views/payloads/payload_list_view.h"

#include "models/app_list_model.h"
#include "models/inspector_view_model.h"

#include "shell/app_state.h"
#include "shell/mcp_process_manager.h"
#include "storage/app_database.h"
#include "support/isolated_home.h"
#include "support/wired_state.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QScreen>
#include <QSignalSpy>
#include <QSplitter>
#include <QSplitterHandle>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>

using namespace velquist;
using namespace velquist::testing;

namespace {

// Builds a registered app that is not listening, so no relay traffic reaches the database during a
// test. The slug is the lowercased name, for example "Shop" becomes "shop".
WebhookApp quietApp(const QString &name)
{
    WebhookApp app;
    app.name = name;
    app.slug = name.toLower();
    app.baseRelayId = QStringLiteral("base");
    app.isListening = false; // no relay traffic in these tests
    app.cloudStatus = WebhookApp::CloudStatus::registered;
    app.createdAt = QDateTime::currentDateTimeUtc();
    return app;
}

// The receive time is moved back by secondsAgo. With 60, a payload sorts as older than one
// captured at 0, which decides the newest-first order the list tests rely on.
Payload capture(qint64 appId, const QString &body, int secondsAgo = 0)
{
    Payload payload;
    payload.appId = appId;
    payload.method = QStringLiteral("POST");
    payload.headers = QStringLiteral("{}");
    payload.body = body;
    payload.receivedAt = QDateTime::currentDateTimeUtc().addSecs(-secondsAgo);
    return payload;
}

bool isPlaceholder(QWidget *column, const QString &message)
{
    // Returns false both when the column is not a placeholder and when it is one showing a
    // different message.
    auto *placeholder = qobject_cast<EmptyColumnView *>(column);
    return placeholder && placeholder->message() == message;
}

// The colour of the icon's most opaque pixel.
QColor tintOf(const QIcon &icon)
{
    // Converting to ARGB32 makes the alpha readable for every pixel. The strict > keeps the first
    // most opaque pixel in row order, and a fully transparent icon returns transparent.
    const QImage image = icon.pixmap(32).toImage().convertToFormat(QImage::Format_ARGB32);
    QColor best(Qt::transparent);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() > best.alpha())
                best = pixel;
        }
    }
    return best;
}

// The payload the detail column shows, if it shows one.
std::optional<qint64> shownPayloadId(ContentView &window)
{
    // Returns nullopt when the detail column is a placeholder or the pane holds no payload.
    auto *pane = qobject_cast<PayloadDetailView *>(window.detailColumn());
    return pane && pane->payload() ? pane->payload()->id : std::nullopt;
}

// The list's own title row shows the app's name, in title 3, only while the
// sidebar is hidden.
bool listShowsItsTitle(PayloadListView &list)
{
    // findChildren searches the whole subtree. Visibility is checked relative to the list, so the
    // result does not depend on whether the window itself is shown.
    const QList<Label *> labels = list.findChildren<Label *>();
    return std::any_of(labels.begin(), labels.end(), [&](Label *label) {
        return label->fullText() == list.app().name && label->isVisibleTo(&list)
            && label->textStyle() == TextStyle::title3;
    });
}

// These texts identify the two placeholders and have to match what EmptyColumnView shows.
const QString kNoApp = QStringLiteral("Select an app to inspect its webhooks");
const QString kNoPayload = QStringLiteral("Select a webhook to see its details");

} // namespace

class TestContentView : public QObject
{
    Q_OBJECT

    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<WiredState> m_state;
    // The id of the "Shop" app inserted in init. It is the only app each test starts with.
    qint64 m_appId = 0;
    // Counts the calls to the settings callback that shownWindow installs, and is reset in init.
    int m_settingsOpened = 0;

    // Returns null when the window never becomes exposed, so callers check it with QVERIFY. The
    // caller owns the window, and each call makes an independent window over the same state.
    std::unique_ptr<ContentView> shownWindow()
    {
        auto window = std::make_unique<ContentView>(*m_state, m_state->viewServices(), [this] { ++m_settingsOpened; });
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return nullptr;
        return window;
    }

private Q_SLOTS:
    void init()
    {
        m_home = std::make_unique<IsolatedHome>();
        QVERIFY(m_home->isValid());
        // The app is inserted before WiredState is built, so it is present in the state's first
        // load of apps.
        auto database = std::make_unique<AppDatabase>(m_home->filePath(QStringLiteral("velquist.sqlite")));
        m_appId = database->insertApp(quietApp(QStringLiteral("Shop")));
        m_state = std::make_unique<WiredState>(std::move(database), WiredState::Options{});
        // The state loads apps asynchronously, so tests start only once the single app is visible.
        QTRY_COMPARE(m_state->apps().size(), 1);
        m_settingsOpened = 0;
    }

    void cleanup()
    {
        // The state, which holds the database file inside the home, is released before the home
        // itself is removed.
        m_state.reset();
        m_home.reset();
    }

    // With no selection, both columns show their placeholders, each with its own message and
    // symbol.
    void nothingSelectedShowsBothPlaceholders()
    {
        auto window = shownWindow();
        QVERIFY(window);
        QVERIFY(isPlaceholder(window->contentColumn(), kNoApp));
        QCOMPARE(qobject_cast<EmptyColumnView *>(window->contentColumn())->symbol(),
                 QStringLiteral("square.stack.3d.up"));
        QVERIFY(isPlaceholder(window->detailColumn(), kNoPayload));
        QCOMPARE(qobject_cast<EmptyColumnView *>(window->detailColumn())->symbol(),
                 QStringLiteral("doc.text.magnifyingglass"));
    }

    void columnsStartAtTheirIdealWidthsWithinTheirBounds()
    {
        auto window = shownWindow();
        QVERIFY(window);
        QSplitter *splitter = window->splitter();
        // The sidebar starts at its ideal 240, inside its bounds of at least 200 and at most 350.
        QCOMPARE(splitter->sizes().value(0), 240);
        QVERIFY(splitter->widget(0)->minimumWidth() >= 200);
        QCOMPARE(splitter->widget(0)->maximumWidth(), 350);

        m_state->setSelectedAppId(m_appId);
        QVERIFY(!qobject_cast<EmptyColumnView *>(window->contentColumn()));
        // With an app selected, the list column is bounded to 280–500 and starts at 350, and the
        // detail column keeps its placeholder.
        QCOMPARE(splitter->widget(1)->minimumWidth(), 280);
        QCOMPARE(splitter->widget(1)->maximumWidth(), 500);
        QCOMPARE(splitter->sizes().value(1), 350);
        QVERIFY(isPlaceholder(window->detailColumn(), kNoPayload));

        // Extra width goes to the detail column; the list keeps its width.
        window->resize(window->width() + 300, window->height());
        // After the window grows by 300 px, the list is still 350 and the sidebar 240, so all the
        // extra width went to the detail column.
        QTRY_COMPARE(splitter->sizes().value(1), 350);
        QCOMPARE(splitter->sizes().value(0), 240);

        // Clearing the app selection swaps the list back for the placeholder.
        m_state->setSelectedAppId(std::nullopt);
        QVERIFY(isPlaceholder(window->contentColumn(), kNoApp));
    }

    // The middle column shows the selected app's list, which selects its
    // newest payload; the detail column follows the list's selection. Another
    // app re-points the same list and view model.
    void theListAndTheDetailFollowTheSelection()
    {
        auto window = shownWindow();
        QVERIFY(window);
        // The first payload is captured 60 s earlier, so the second is the newest one and is
        // selected first.
        const qint64 older = m_state->database().insertPayload(capture(m_appId, "{\"n\":1}", 60));
        const qint64 newer = m_state->database().insertPayload(capture(m_appId, "{\"n\":2}"));
        m_state->setSelectedAppId(m_appId);
        PayloadListView *list = window->payloadList();
        QVERIFY(list);
        QCOMPARE(window->contentColumn(), list);
        QCOMPARE(list->app().id, std::optional<qint64>(m_appId));
        // The detail loads off the GUI thread, hence QTRY, and it shows the newest payload once
        // the list selects it.
        QTRY_COMPARE(shownPayloadId(*window), std::optional<qint64>(newer));

        // A click on the other row selects it in the state and the detail.
        QListView *rows = list->listView();
        QTRY_COMPARE(rows->model()->rowCount(), 2);
        // Row 1 holds the older payload because rows run newest first.
        rows->selectionModel()->setCurrentIndex(rows->model()->index(1, 0), QItemSelectionModel::ClearAndSelect);
        QCOMPARE(m_state->selectedPayloadId(), std::optional<qint64>(older));
        QTRY_COMPARE(shownPayloadId(*window), std::optional<qint64>(older));
        QCOMPARE(window->selectedPayload()->body, QStringLiteral("{\"n\":1}"));

        // A forward result written to the shown row shows at once.
        m_state->database().updateForwardResult(older, 502, QStringLiteral("bad gateway"), std::nullopt);
        QTRY_COMPARE(window->detailPane()->payload()->forwardStatus, std::optional<qint64>(502));

        auto *viewModel = list->findChild<InspectorViewModel *>();
        QVERIFY(viewModel);
        // The search text is set before switching apps, so the test can show it survives the
        // switch.
        viewModel->setSearchText(QStringLiteral("n"));
        const qint64 otherApp = m_state->database().insertApp(quietApp(QStringLiteral("Mail")));
        const qint64 mail = m_state->database().insertPayload(capture(otherApp, "{\"n\":3}"));
        // The state learns of the new app asynchronously, and it must know the app before the app
        // can be selected.
        QTRY_COMPARE(m_state->apps().size(), 2);
        m_state->setSelectedAppId(otherApp);
        // Switching apps re-points the same list, view model and search text instead of building
        // new ones.
        QCOMPARE(window->payloadList(), list);
        QCOMPARE(list->findChild<InspectorViewModel *>(), viewModel);
        QCOMPARE(viewModel->appId(), std::optional<qint64>(otherApp));
        QCOMPARE(viewModel->searchText(), QStringLiteral("n"));
        QTRY_COMPARE(shownPayloadId(*window), std::optional<qint64>(mail));

        // No app: both placeholders, and the list is gone.
        m_state->setSelectedAppId(std::nullopt);
        QVERIFY(isPlaceholder(window->contentColumn(), kNoApp));
        QVERIFY(isPlaceholder(window->detailColumn(), kNoPayload));
        QVERIFY(!window->payloadList());
    }

    // A replay-history row of the pane selects its payload.
    void theHistoryOfThePaneSelectsAnotherPayload()
    {
        auto window = shownWindow();
        QVERIFY(window);
        const qint64 original = m_state->database().insertPayload(capture(m_appId, "{\"a\":1}", 60));
        Payload replay = capture(m_appId, "{\"a\":2}");
        replay.parentId = original;
        const qint64 replayId = m_state->database().insertPayload(replay);
        // Navigating to a payload route selects both the app and the payload in one step.
        m_state->navigate(AppRoute::payload(m_appId, replayId));
        QTRY_COMPARE(shownPayloadId(*window), std::optional<qint64>(replayId));
        PayloadDetailView *pane = window->detailPane();
        // The chain holds the original and its replay, with the original first, as the selection
        // after the emit shows.
        QCOMPARE(pane->replayChain().size(), 2);

        // Emitting the signal directly stands in for activating a history row and exercises only
        // the window's handling of it.
        Q_EMIT pane->payloadActivated(pane->replayChain().first());
        QCOMPARE(m_state->selectedPayloadId(), std::optional<qint64>(original));
        QTRY_COMPARE(shownPayloadId(*window), std::optional<qint64>(original));
        // Selecting another payload reuses the same pane instead of replacing it.
        QCOMPARE(window->detailPane(), pane);
    }

    // The selection is read by key, off the GUI thread, on every change: a
    // deleted row shows the placeholder, even while the selected app's list does not hold it.
    void aDeletedSelectionShowsThePlaceholder()
    {
        auto window = shownWindow();
        QVERIFY(window);
        const qint64 only = m_state->database().insertPayload(capture(m_appId, "{\"a\":1}"));
        m_state->setSelectedAppId(m_appId);
        QTRY_COMPARE(shownPayloadId(*window), std::optional<qint64>(only));
        // Deleting the shown row must bring back the placeholder and clear selectedPayload.
        QVERIFY(m_state->database().deletePayload(*window->selectedPayload()));
        QTRY_VERIFY(isPlaceholder(window->detailColumn(), kNoPayload));
        QVERIFY(!window->selectedPayload());
        // The list is now empty, so it shows its empty-state text.
        QTRY_COMPARE(window->payloadList()->emptyStateText(), QStringLiteral("Webhooks will appear here in real time"));

        // A payload of another app, selected beside this app's list, is shown
        // until its row goes; the selection keeps its id.
        const qint64 otherApp = m_state->database().insertApp(quietApp(QStringLiteral("Mail")));
        const qint64 foreign = m_state->database().insertPayload(capture(otherApp, "{\"b\":2}"));
        // A payload of another app is selected while Shop's list stays in the middle column.
        m_state->setSelectedPayloadId(foreign);
        QTRY_COMPARE(shownPayloadId(*window), std::optional<qint64>(foreign));
        QVERIFY(m_state->database().deletePayload(*window->selectedPayload()));
        QTRY_VERIFY(isPlaceholder(window->detailColumn(), kNoPayload));
        // The row is gone, but the selection keeps its id. Only the detail falls back to the
        // placeholder.
        QCOMPARE(m_state->selectedPayloadId(), std::optional<qint64>(foreign));
        QVERIFY(!window->selectedPayload());
    }

    void theListsSelectionWritesTheStatesSelection()
    {
        auto window = shownWindow();
        QVERIFY(window);
        const qint64 id = m_state->database().insertPayload(capture(m_appId, "x"));
        // setSelectedPayload writes through to the state's selection, and nullopt clears it.
        window->setSelectedPayload(m_state->database().payload(id));
        QCOMPARE(m_state->selectedPayloadId(), std::optional<qint64>(id));
        window->setSelectedPayload(std::nullopt);
        QCOMPARE(m_state->selectedPayloadId(), std::nullopt);
    }

    void collapsingTheSidebarFeedsSidebarCollapsed()
    {
        auto window = shownWindow();
        QVERIFY(window);
        m_state->setSelectedAppId(m_appId);
        PayloadListView *list = window->payloadList();
        QVERIFY(!listShowsItsTitle(*list));
        QSignalSpy changed(window.get(), &ContentView::sidebarCollapsedChanged);
        // Handle 1 is the one between the sidebar and the list, because a QSplitter never shows
        // the handle before its first widget.
        QSplitterHandle *handle = window->splitter()->handle(1);
        const QPoint grip = handle->rect().center();

        QTest::mousePress(handle, Qt::LeftButton, {}, grip);
        // Dragging 230 px left from 240 leaves 10 px, below the sidebar's 200 minimum, so the
        // splitter collapses it to 0 instead.
        QTest::mouseMove(handle, grip - QPoint(230, 0));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, grip - QPoint(230, 0));
        QCOMPARE(window->splitter()->sizes().value(0), 0);
        QVERIFY(window->sidebarCollapsed());
        QVERIFY(listShowsItsTitle(*list));

        QTest::mousePress(handle, Qt::LeftButton, {}, grip);
        // Dragging 240 px right from the collapsed edge brings the sidebar back to at least its
        // 200 minimum.
        QTest::mouseMove(handle, grip + QPoint(240, 0));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, grip + QPoint(240, 0));
        QVERIFY(window->splitter()->sizes().value(0) >= 200);
        QVERIFY(!window->sidebarCollapsed());
        QVERIFY(!listShowsItsTitle(*list));
        // One collapse and one restore produce exactly two change signals.
        QCOMPARE(changed.size(), 2);

        // Each window keeps its own layout.
        auto other = shownWindow();
        // The collapse belongs to the first window, so a new window starts expanded.
        QVERIFY(other);
        QVERIFY(!other->sidebarCollapsed());
    }

    // The toolbar's toggle (also the View menu's entry, F9) folds the sidebar
    // away and brings it back at its ideal width, showing the app selected
    // meanwhile.
    void theSidebarToggleFoldsAndRestoresTheSidebar()
    {
        auto window = shownWindow();
        QVERIFY(window);
        QAction *toggle = window->sidebarToggle();
        QCOMPARE(toggle->text(), QStringLiteral("&Hide Sidebar"));
        QCOMPARE(toggle->toolTip(), QStringLiteral("Hide Sidebar"));
        QCOMPARE(toggle->shortcut(), QKeySequence(Qt::Key_F9));
        QVERIFY(window->findChild<QToolBar *>()->actions().contains(toggle));
        m_state->setSelectedAppId(m_appId);
        QSignalSpy changed(window.get(), &ContentView::sidebarCollapsedChanged);

        toggle->trigger();
        QCOMPARE(window->splitter()->sizes().value(0), 0);
        QVERIFY(window->sidebarCollapsed());
        QCOMPARE(toggle->text(), QStringLiteral("&Show Sidebar"));
        QCOMPARE(toggle->toolTip(), QStringLiteral("Show Sidebar"));
        QVERIFY(listShowsItsTitle(*window->payloadList()));

        // Meanwhile an app far down the list is selected.
        for (int i = 0; i < 30; ++i)
            m_state->database().insertApp(quietApp(QStringLiteral("App %1").arg(i, 2, 10, QLatin1Char('0'))));
        // The two-digit padding keeps the names "App 00" to "App 29" in order, and with "Shop" the
        // state holds 31 apps.
        QTRY_COMPARE(m_state->apps().size(), 31);
        // The last app in the state's order is selected while the sidebar is folded, so the
        // restored list must scroll to reach it.
        const qint64 last = *m_state->apps().constLast().id;
        m_state->setSelectedAppId(last);

        // The window must be active for the F9 key click to reach the toggle's shortcut.
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QTest::keyClick(window.get(), Qt::Key_F9);
        // Restoring uses the ideal width, not the zero width the sidebar had while folded.
        QCOMPARE(window->splitter()->sizes().value(0), ContentView::kSidebarWidth.ideal);
        QVERIFY(!window->sidebarCollapsed());
        QCOMPARE(toggle->text(), QStringLiteral("&Hide Sidebar"));
        QCOMPARE(changed.size(), 2);
        QListView *apps = window->sidebar()->listView();
        const QModelIndex selected = apps->selectionModel()->currentIndex();
        QCOMPARE(selected.data(AppListModel::AppIdRole).toLongLong(), last);
        // The selected row must lie inside the viewport, which shows the list scrolled to it on
        // restore.
        QVERIFY(apps->viewport()->rect().contains(apps->visualRect(selected)));
    }

    void theCreationFlagOpensTheSheetInEveryWindow()
    {
        auto first = shownWindow();
        auto second = shownWindow();
        QVERIFY(first && second);
        // The creation flag lives in the shared state, so one change opens the sheet in both
        // windows.
        m_state->setIsShowingCreation(true);
        QVERIFY(first->creationSheet() && first->creationSheet()->isVisible());
        QVERIFY(second->creationSheet() && second->creationSheet()->isVisible());
        QCOMPARE(first->creationSheet()->windowModality(), Qt::WindowModal);

        // Closing one sheet clears the flag, which closes the other.
        first->creationSheet()->reject();
        // Rejecting one sheet clears the shared flag, and that in turn closes the other window's
        // sheet.
        QVERIFY(!m_state->isShowingCreation());
        QTRY_VERIFY(!second->creationSheet());
        QTRY_VERIFY(!first->creationSheet());

        // A window opened while the flag is set presents the sheet too.
        m_state->setIsShowingCreation(true);
        // This window is opened only after the flag is set, and must still present the sheet.
        auto third = shownWindow();
        QVERIFY(third);
        QTRY_VERIFY(third->creationSheet());
        m_state->setIsShowingCreation(false);
        QTRY_VERIFY(!third->creationSheet());
    }

    // The list's Settings button, and its forwarding toggle while the app has
    // no local URL, open the app's settings sheet over the window.
    void theListOpensTheAppSettingsSheet_data()
    {
        QTest::addColumn<bool>("fromForwardingToggle");
        QTest::newRow("settings button") << false;
        QTest::newRow("forwarding toggle without a URL") << true;
    }

    void theListOpensTheAppSettingsSheet()
    {
        QFETCH(bool, fromForwardingToggle);
        auto window = shownWindow();
        QVERIFY(window);
        m_state->setSelectedAppId(m_appId);
        PayloadListView *list = window->payloadList();
        // quietApp sets no local URL, so the forwarding toggle opens the settings sheet instead of
        // switching forwarding on.
        QAction *action = fromForwardingToggle ? list->forwardingAction() : list->settingsAction();
        QCOMPARE(action->text(), fromForwardingToggle ? QStringLiteral("Forwarding off") : QStringLiteral("Settings"));
        action->trigger();
        AppSettingsView *sheet = window->appSettingsSheet();
        QVERIFY(sheet && sheet->isVisible());
        QCOMPARE(sheet->app().id, std::optional<qint64>(m_appId));
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
        QCOMPARE(sheet->parentWidget(), window.get());
        // One sheet at a time.
        action->trigger();
        // Triggering while the sheet is open does not stack a second sheet.
        QCOMPARE(window->findChildren<AppSettingsView *>().size(), 1);
        sheet->reject();
        QTRY_VERIFY(!window->appSettingsSheet());
    }

    void mcpItemFollowsTheSwitchAndOpensSettings()
    {
        auto window = shownWindow();
        QVERIFY(window);
        QAction *item = window->mcpToolbarItem();
        QCOMPARE(item->toolTip(), QStringLiteral("MCP Server disabled"));
        // Only the rgb parts are compared, so a difference in alpha between the icon pixel and the
        // style colour does not matter.
        QCOMPARE(tintOf(item->icon()).rgb(), ForegroundStyle::secondary().rgb());
        m_state->mcpManager().setEnabled(true);
        QCOMPARE(item->toolTip(), QStringLiteral("MCP Server enabled"));
        QCOMPARE(tintOf(item->icon()).rgb(), Palette::green().rgb());
        m_state->mcpManager().setEnabled(false);
        QCOMPARE(item->toolTip(), QStringLiteral("MCP Server disabled"));
        item->trigger();
        // Triggering the item calls the settings callback from shownWindow exactly once.
        QCOMPARE(m_settingsOpened, 1);
    }

    // Every tool bar action is reached with Tab, in reading order: the
    // window's tool bar, the sidebar, then the list's tool bar before its
    // search field; a focused button works with Space.
    void tabReachesEveryToolbarAction()
    {
        // The selection and the payload exist before the window opens, so the window has to pick
        // up state that was already there.
        m_state->setSelectedAppId(m_appId);
        m_state->database().insertPayload(capture(m_appId, QStringLiteral("{}")));
        auto window = shownWindow();
        QVERIFY(window);
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QTRY_VERIFY(shownPayloadId(*window));
        PayloadListView *list = window->payloadList();
        Sidebar *sidebar = window->sidebar();
        // The expected widgets in reading order. Other widgets may sit between them, but their
        // order must hold.
        const QList<QWidget *> expected{window->toolbarButton(window->sidebarToggle()),
                                        window->toolbarButton(window->mcpToolbarItem()),
                                        sidebar->addButton(),
                                        sidebar->searchField(),
                                        sidebar->listView(),
                                        list->toolbarButton(list->listeningAction()),
                                        list->toolbarButton(list->forwardingAction()),
                                        list->toolbarButton(list->urlsAction()),
                                        list->toolbarButton(list->settingsAction()),
                                        list->searchField(),
                                        list->listView()};

        // Tab is pressed from the first button until focus comes back to it, or for at most 60
        // presses, recording each widget reached.
        expected.first()->setFocus(Qt::TabFocusReason);
        QList<QWidget *> reached{QApplication::focusWidget()};
        for (int i = 0; i < 60; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            if (QApplication::focusWidget() == reached.first())
                break;
            reached.append(QApplication::focusWidget());
        }
        // Each expected widget must appear at a strictly greater index than the one before it. A
        // missing widget gets index -1 and fails; for example, the first must be at index 0, which
        // is greater than -1.
        qsizetype last = -1;
        for (QWidget *widget : expected) {
            const qsizetype at = reached.indexOf(widget);
            QVERIFY2(at > last,
                     qPrintable(
                         QStringLiteral("%1 at %2 after %3").arg(widget->metaObject()->className()).arg(at).arg(last)));
            last = at;
        }
        // The detail pane comes after the list.
        QVERIFY(std::any_of(reached.begin() + last, reached.end(),
                            [&](QWidget *widget) { return window->detailPane()->isAncestorOf(widget); }));

        // A folded sidebar is passed over.
        window->setSidebarCollapsed(true);
        // With the sidebar folded, no Tab stop may fall inside it during a full cycle.
        expected.first()->setFocus(Qt::TabFocusReason);
        for (int i = 0; i < 60; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QVERIFY2(!sidebar->isAncestorOf(QApplication::focusWidget()),
                     qPrintable(QApplication::focusWidget()->metaObject()->className()));
            if (QApplication::focusWidget() == expected.first())
                break;
        }
        // The sidebar is unfolded again so that the settings button below can be reached.
        window->setSidebarCollapsed(false);

        // Space on a focused tool button triggers its action, here opening the settings sheet.
        list->toolbarButton(list->settingsAction())->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QTRY_VERIFY(window->appSettingsSheet());
    }

    // Shift+F10 and the Menu key open the context menu of the focused row.
    void contextMenuKeys_data()
    {
        // Key and modifiers are stored as ints and converted back when the key is clicked.
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Shift+F10") << int(Qt::Key_F10) << int(Qt::ShiftModifier);
        QTest::newRow("Menu") << int(Qt::Key_Menu) << int(Qt::NoModifier);
    }

    void contextMenuKeys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        // Installs the handling for the context-menu keys that the key clicks below depend on.
        ContextMenuKeys::install();
        m_state->setSelectedAppId(m_appId);
        m_state->database().insertPayload(capture(m_appId, QStringLiteral("{}")));
        auto window = shownWindow();
        QVERIFY(window);
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QTRY_VERIFY(shownPayloadId(*window));

        // Focuses the view, gives it a current row if it has none, presses the key, and returns
        // the popup menu only when the menu opened inside the viewport rather than at the mouse
        // pointer.
        const auto openedMenu = [&](QAbstractItemView *view) -> QMenu * {
            view->setFocus(Qt::TabFocusReason);
            if (!view->currentIndex().isValid())
                view->setCurrentIndex(view->model()->index(0, 0));
            QTest::keyClick(view, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            // At the row, not at the pointer.
            if (menu && !QRect(view->viewport()->mapToGlobal(QPoint()), view->viewport()->size()).contains(menu->pos()))
                return nullptr;
            return menu;
        };
        // The app list's menu starts with the listening entry, and the payload list's menu ends
        // with Delete.
        QMenu *apps = openedMenu(window->sidebar()->listView());
        QVERIFY(apps);
        QVERIFY(apps->actions().constFirst()->text().contains(QLatin1String("Listening")));
        apps->close();
        // The first popup must close before the second key press, or activePopupWidget could
        // return the old menu.
        QTRY_VERIFY(!QApplication::activePopupWidget());

        QMenu *payloads = openedMenu(window->payloadList()->listView());
        QVERIFY(payloads);
        QVERIFY(payloads->actions().constLast()->text().contains(QLatin1String("Delete")));
        payloads->close();
        QTRY_VERIFY(!QApplication::activePopupWidget());
    }

    void theWindowCannotBeMadeSmallerThanItsMinimum()
    {
        auto window = shownWindow();
        QVERIFY(window);
        // 900 x 500, or less where the screen is smaller (the offscreen
        // platform's is 800 x 600); the window screen test checks the rest.
        const QSize room = window->screen()->availableGeometry().size();
        // The minimum height is 500. The width is 900 unless the screen is narrower, in which case
        // it must fit inside the available width.
        QCOMPARE(window->minimumSize().height(), 500);
        QVERIFY(window->minimumSize().width() == 900
                || (room.width() < 900 && window->minimumSize().width() < room.width()));
        window->resize(300, 200);
        // Resizing below the minimum is clamped, and the window settles at exactly its minimum
        // size.
        QTRY_COMPARE(window->size(), window->minimumSize());
    }

    void everyShowingAnnouncesItself()
    {
        // The window is built without a settings callback and not through shownWindow, so the spy
        // can be attached before the first show.
        auto window = std::make_unique<ContentView>(*m_state, m_state->viewServices(), nullptr);
        QSignalSpy appeared(window.get(), &ContentView::appeared);
        window->show();
        // Each show emits appeared once, and hiding and showing again emits a second time.
        QCOMPARE(appeared.size(), 1);
        window->hide();
        window->show();
        QCOMPARE(appeared.size(), 2);
    }
};

// QTEST_MAIN supplies the application object and runs every private slot, with init and cleanup
// around each test.
QTEST_MAIN(TestContentView)
#include "tst_content_view.moc"
