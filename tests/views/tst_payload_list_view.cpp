// SPDX-License-Identifier: MIT
#include "views/payloads/payload_list_view.h"

#include "capture/relay_account.h"
#include "models/inspector_view_model.h"
#include "shell/payload_commands.h"
#include "shell/replay_service.h"
#include "support/local_http_service.h"
#include "support/views_fixture.h"
#include "views/common/appearance.h"
#include "views/common/palette.h"
#include "views/common/text_style.h"
#include "views/payloads/payload_badges.h"
#include "views/payloads/payload_row_delegate.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <QUuid>

using namespace velquist;
using namespace velquist::testing;

namespace {

// The list with its view model and commands, as the main window builds it;
// its replays go through the list replay of the program.
struct ListUnderTest
{
    // Members are built in declaration order, so commands and viewModel already exist when the
    // view takes references to them; the view must stay declared last. The fixture must outlive
    // this object, since the view and the replay action below refer into it.
    explicit ListUnderTest(ViewsFixture &fixture)
        : commands(*fixture.database),
          viewModel(*fixture.database),
          view(*fixture.appState, viewModel, commands, fixture.appState->commands())
    {
        // The lambda keeps only this reference, so replays run against the fixture's AppState for
        // as long as the view lives.
        ReplayService &replays = fixture.appState->replayService();
        // Each row replay goes to the service on the list's own line. A test that needs to observe
        // replays without HTTP traffic calls setReplayAction again, which replaces this lambda.
        view.setReplayAction([&replays](const Payload &original, const QString &localUrl) {
            replays.replayTo(original, localUrl, ReplayService::Lines::list);
        });
    }
    // Declared before viewModel and view because the view's constructor receives it by reference.
    PayloadCommands commands;
    InspectorViewModel viewModel;
    // Must remain the last member: its constructor reads viewModel and commands, which are
    // initialised in this order.
    PayloadListView view;
};

// The entries as they read: mnemonics left out, "&&" shown as "&".
QStringList menuTexts(QMenu &menu)
{
    // Gathers one string per action, in menu order, so a whole menu compares with a single
    // QStringList.
    QStringList texts;
    for (QAction *action : menu.actions()) {
        QString text = action->text();
        // "&&" is parked as \x01 so that removing the mnemonic '&' cannot eat it, then restored.
        // Example: "Edit && &Replay..." becomes "Edit \x01 &Replay...", then "Edit \x01
        // Replay...", then "Edit & Replay...".
        text.replace(QLatin1String("&&"), QStringLiteral("\x01")).remove(u'&').replace(u'\x01', u'&');
        // Separators have no useful text, so they show as "|". The expected lists in the tests
        // write the menu's dividers that way.
        texts << (action->isSeparator() ? QStringLiteral("|") : text);
    }
    return texts;
}

} // namespace

// Each private slot is one Qt Test function. A slot ending in _data supplies the rows for the slot
// of the same name, which reads them with QFETCH and runs once per row.
class TestPayloadListView : public QObject
{
    Q_OBJECT

private Q_SLOTS:

    void methodBadgeColors_data()
    {
        // The mixed-case rows below show that the badge colour does not depend on the method's
        // letter case.
        QTest::addColumn<QString>("method");
        QTest::addColumn<QColor>("color");
        QTest::newRow("get") << "get" << Palette::blue();
        QTest::newRow("POST") << "POST" << Palette::green();
        QTest::newRow("Put") << "Put" << Palette::orange();
        QTest::newRow("patch") << "patch" << StandardColor::yellow();
        QTest::newRow("DELETE") << "DELETE" << Palette::red();
        // Any method without its own colour, and an empty one, falls back to gray.
        QTest::newRow("OPTIONS") << "OPTIONS" << StandardColor::gray();
        QTest::newRow("empty") << "" << StandardColor::gray();
    }

    void methodBadgeColors()
    {
        QFETCH(QString, method);
        QFETCH(QColor, color);
        // Pure lookup, with no view or database involved.
        QCOMPARE(MethodBadge::color(method), color);
    }

    void statusBadge_data()
    {
        // An empty optional stands for a payload that was never forwarded, which is distinct from
        // every numeric status.
        QTest::addColumn<std::optional<qint64>>("status");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("color");
        // With no status the badge has no symbol, shows an em dash and uses the tertiary text
        // colour rather than a signal colour.
        QTest::newRow("never forwarded") << std::optional<qint64>() << ""
                                         << "\u2014" << foregroundColor(Foreground::tertiary);
        // 199, 200, 299 and 300 bracket the success range. Only 200 through 299 inclusive get the
        // checkmark and green, and both neighbours outside it are red.
        QTest::newRow("199") << std::optional<qint64>(199) << "xmark"
                             << "199" << Palette::red();
        QTest::newRow("200") << std::optional<qint64>(200) << "checkmark"
                             << "200" << Palette::green();
        QTest::newRow("299") << std::optional<qint64>(299) << "checkmark"
                             << "299" << Palette::green();
        QTest::newRow("300") << std::optional<qint64>(300) << "xmark"
                             << "300" << Palette::red();
        // A negative status still renders as its number with the failure symbol. The row name
        // treats it as the case where no response came back.
        QTest::newRow("no response") << std::optional<qint64>(-1) << "xmark"
                                     << "-1" << Palette::red();
    }

    void statusBadge()
    {
        QFETCH(std::optional<qint64>, status);
        QFETCH(QString, symbol);
        QFETCH(QString, text);
        QFETCH(QColor, color);
        // symbol, text and color are checked together because they come from a single call.
        const ForwardingStatusBadge::Content content = ForwardingStatusBadge::content(status);
        QCOMPARE(content.symbol, symbol);
        QCOMPARE(content.text, text);
        QCOMPARE(content.color, color);
    }

    // A list without a selection takes the newest row; a selection stays
    // while its row exists; deleting it moves to the newest; another app
    // clears it until that app's rows arrive.
    void selectionRules()
    {
        // Each test builds its own fixture, so no database rows or AppState carry over between
        // tests.
        ViewsFixture fixture;
        const WebhookApp app = fixture.addApp(QStringLiteral("a"));
        const Payload oldest = fixture.add(*app.id, at(1), QStringLiteral("one"));
        const Payload middle = fixture.add(*app.id, at(2), QStringLiteral("two"));
        const Payload newest = fixture.add(*app.id, at(3), QStringLiteral("three"));
        ListUnderTest under(fixture);
        InspectorViewModel &viewModel = under.viewModel;
        PayloadListView &view = under.view;
        view.setApp(app);
        // Right after setApp nothing is selected yet: the rows load asynchronously. Only the QTRY
        // wait that follows sees the newest row picked.
        QCOMPARE(fixture.appState->selectedPayloadId(), std::nullopt);
        QTRY_COMPARE(fixture.appState->selectedPayloadId(), newest.id);
        // The newest payload is row 0, so the list runs newest first.
        QCOMPARE(view.listView()->currentIndex().row(), 0);

        fixture.appState->setSelectedPayloadId(middle.id);
        // A newer capture lands at row 0 and pushes the rows down: four, three, two, one. The
        // selected "two" therefore moves from row 1 to row 2 and stays selected.
        const Payload capture = fixture.add(*app.id, at(4), QStringLiteral("four"));
        QTRY_COMPARE(viewModel.rowCount(), 4);
        QCOMPARE(fixture.appState->selectedPayloadId(), middle.id);
        QCOMPARE(view.listView()->currentIndex().row(), 2);

        // A forward result for the selected row is announced.
        QSignalSpy rowChanged(&view, &PayloadListView::selectedPayloadRowChanged);
        // Only the forward result of the selected row changes (status 204). The spy expects
        // exactly one change announcement for it.
        fixture.database->updateForwardResult(*middle.id, 204, QString(), {});
        QTRY_COMPARE(rowChanged.size(), 1);

        // Deleting a row that is not selected leaves the selection where it is.
        view.deletePayload(oldest.id.value());
        QTRY_COMPARE(viewModel.rowCount(), 3);
        QCOMPARE(fixture.appState->selectedPayloadId(), middle.id);

        // Deleting the selected row clears the selection at once. Once the rows reload, the newest
        // row ("four", the capture) takes its place.
        view.deletePayload(middle.id.value());
        QCOMPARE(fixture.appState->selectedPayloadId(), std::nullopt);
        QTRY_COMPARE(fixture.appState->selectedPayloadId(), capture.id);

        const WebhookApp other = fixture.addApp(QStringLiteral("b"));
        const Payload elsewhere = fixture.add(*other.id, at(1), QStringLiteral("elsewhere"));
        // Switching apps clears the selection synchronously, then picks the new app's newest row
        // when its rows arrive.
        view.setApp(other);
        QCOMPARE(fixture.appState->selectedPayloadId(), std::nullopt);
        QTRY_COMPARE(fixture.appState->selectedPayloadId(), elsewhere.id);

        // AppState's selection moves the list's.
        const Payload second = fixture.add(*other.id, at(2), QStringLiteral("second"));
        QTRY_COMPARE(viewModel.rowCount(), 2);
        // Setting the selection in AppState moves the list's current index with no event loop turn
        // in between.
        fixture.appState->setSelectedPayloadId(second.id);
        QCOMPARE(fixture.appState->selectedPayloadId(), second.id);
        QCOMPARE(view.listView()->currentIndex().row(), 0);
    }

    void rowActionsFollowForwardingReadiness()
    {
        ViewsFixture fixture;
        // The app has a local URL but forwarding is off, so the row menu may offer deleting only.
        WebhookApp app = fixture.addApp(QStringLiteral("a"), QStringLiteral("http://127.0.0.1:1/"), false);
        const Payload payload = fixture.add(*app.id, at(1), QStringLiteral("x"));
        ListUnderTest under(fixture);
        PayloadListView &view = under.view;
        view.setApp(app);
        QCOMPARE(menuTexts(*view.contextMenuFor(*payload.id)), QStringList{"Delete"});
        // With forwarding on and a local URL, both replay entries appear above a divider.
        app.isForwardingEnabled = true;
        view.setApp(app);
        QCOMPARE(menuTexts(*view.contextMenuFor(*payload.id)),
                 (QStringList{"Replay", "Edit & Replay...", "|", "Delete"}));
        // Turning forwarding on is not enough by itself: with no local URL the replay entries
        // disappear again.
        app.localUrl.reset();
        view.setApp(app);
        QCOMPARE(menuTexts(*view.contextMenuFor(*payload.id)), QStringList{"Delete"});
    }

    void toolbarAndEmptyState()
    {
        ViewsFixture fixture;
        // An outgoing app has no forwarding to switch, so its toggle is hidden.
        const WebhookApp outgoing = fixture.addApp(QStringLiteral("out"), {}, false, WebhookApp::AppType::outgoing);
        WebhookApp incoming = fixture.addApp(QStringLiteral("in"));
        ListUnderTest under(fixture);
        PayloadListView &view = under.view;
        view.setApp(outgoing);
        QVERIFY(!view.forwardingAction()->isVisible());
        QCOMPARE(view.listeningAction()->text(), QStringLiteral("Listening"));
        // This is the empty-state text for an app with no rows at all, as opposed to a search with
        // no hits.
        QCOMPARE(view.emptyStateText(), QStringLiteral("Webhooks will appear here in real time"));

        view.setApp(incoming);
        QVERIFY(view.forwardingAction()->isVisible());
        // The incoming app was added with no local URL, so the toggle reads as off and its tool
        // tip points to the missing URL.
        QCOMPARE(view.forwardingAction()->text(), QStringLiteral("Forwarding off"));
        QCOMPARE(view.forwardingAction()->toolTip(), QStringLiteral("Add a local URL to start forwarding"));
        QSignalSpy settings(&view, &PayloadListView::settingsRequested);
        // Without a local URL, triggering the toggle asks for the settings instead of switching
        // forwarding on.
        view.forwardingAction()->trigger();
        QCOMPARE(settings.size(), 1);

        incoming.localUrl = QStringLiteral("http://127.0.0.1:3000/");
        view.setApp(incoming);
        // With a URL set, the same trigger switches forwarding on. The change reaches AppState's
        // app list asynchronously, hence the QTRY waits.
        view.forwardingAction()->trigger();
        QTRY_VERIFY(fixture.appState->apps().size() == 2);
        QTRY_VERIFY(std::any_of(fixture.appState->apps().cbegin(), fixture.appState->apps().cend(),
                                [](const WebhookApp &a) { return a.slug == "in" && a.isForwardingEnabled; }));

        // The listening toggle turns listening off for the same app.
        view.listeningAction()->trigger();
        QTRY_VERIFY(std::any_of(fixture.appState->apps().cbegin(), fixture.appState->apps().cend(),
                                [](const WebhookApp &a) { return a.slug == "in" && !a.isListening; }));

        // The URLs menu: no relay URL, not registering.
        view.urlsMenu()->aboutToShow();
        QCOMPARE(menuTexts(*view.urlsMenu()),
                 (QStringList{"Relay URL unavailable", "Retry Cloud Registration", "|", "Copy Local Listen URL"}));

        // A filter that matches nothing swaps the empty-state text for the no-match wording.
        view.searchField()->setText(QStringLiteral("nothing"));
        QTRY_COMPARE(view.emptyStateText(), QStringLiteral("No matching webhooks"));
    }

    // Every toolbar item shows inside the row, the switches with their words
    // at the column's usual width (350) even in their longest state; at the
    // column's narrowest (280) they may keep only their symbols.
    void toolbarFitsTheColumn_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("words");
        // At 350 pixels both toggles must keep their text beside the icon.
        QTest::newRow("usual width") << 350 << true;
        // At 280 pixels the style of the toggles is not checked, so either icon-only or text is
        // accepted.
        QTest::newRow("narrowest") << 280 << false;
    }

    void toolbarFitsTheColumn()
    {
        QFETCH(int, width);
        QFETCH(bool, words);
        // The general font the desktop and the screenshots use.
        const QFont font = QApplication::font();
        // A fixed font keeps text widths, and so the fit, the same on every machine.
        QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
        // The guard restores the application font even when a QVERIFY below returns early from the
        // test.
        const auto restoreFont = qScopeGuard([font] { QApplication::setFont(font); });
        ViewsFixture fixture;
        WebhookApp app = fixture.addApp(QStringLiteral("a"), QStringLiteral("http://127.0.0.1:3000/"), false);
        // Listening off and forwarding off give the toggles their longest labels, the hardest case
        // to fit.
        app.isListening = false;
        ListUnderTest under(fixture);
        PayloadListView &view = under.view;
        view.setApp(app);
        view.resize(width, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        // The toolbar's own rect, in the same coordinates as the geometry of its buttons.
        const QRect row = view.toolbar()->rect();
        QRect previous;
        for (QAction *action :
             {view.listeningAction(), view.forwardingAction(), view.urlsAction(), view.settingsAction()}) {
            QToolButton *button = view.toolbarButton(action);
            QVERIFY(button);
            QVERIFY(button->isVisible());
            const QRect place = button->geometry();
            QVERIFY2(row.contains(place), qPrintable(action->text()));
            // A button may not be squeezed below its preferred width to fit.
            QVERIFY(place.width() >= button->sizeHint().width());
            // Buttons run left to right without overlapping. previous is null only on the first
            // pass.
            QVERIFY(previous.isNull() || place.left() > previous.right());
            previous = place;
            // Each button needs a tool tip, since at the narrowest width some show only a symbol.
            QVERIFY(!button->toolTip().isEmpty());
        }
        // The URLs menu and the settings are symbols named by their tool tips.
        QCOMPARE(view.toolbarButton(view.urlsAction())->toolTip(), QStringLiteral("URLs"));
        QCOMPARE(view.toolbarButton(view.settingsAction())->toolTip(), QStringLiteral("Settings"));
        for (QAction *toggle : {view.listeningAction(), view.forwardingAction()}) {
            const Qt::ToolButtonStyle style = view.toolbarButton(toggle)->toolButtonStyle();
            // Text beside the icon is required only when the row asks for words; at 280 either
            // style passes.
            if (words)
                QCOMPARE(style, Qt::ToolButtonTextBesideIcon);
        }
        // Even when the words show, the paused listening toggle names its state in the tool tip.
        QCOMPARE(view.toolbarButton(view.listeningAction())->toolTip(), QStringLiteral("Listening paused"));

        // Wider again, the words come back.
        view.resize(500, 400);
        // The style switch back follows the relayout, hence the QTRY.
        QTRY_COMPARE(view.toolbarButton(view.forwardingAction())->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    }

    // Long values (an app name, an event type) are cut to the column, never
    // widening it past its narrowest.
    void longValuesKeepTheColumnNarrow()
    {
        ViewsFixture fixture;
        WebhookApp app = fixture.addApp(QStringLiteral("a"));
        // Only the copy passed to setApp carries the long name; it is never written to the
        // database.
        app.name = QStringLiteral("Shopify order notifications for the staging storefront of the north region");
        const QString longType =
            QStringLiteral("com.example.billing.subscription.renewal.payment_intent.requires_action");
        fixture.add(*app.id, at(1), QStringLiteral("{}"), longType);
        ListUnderTest under(fixture);
        PayloadListView &view = under.view;
        view.setApp(app);
        // Collapsed means the column stands alone, the case where it could be pushed widest.
        view.setSidebarCollapsed(true);
        // Three entries: "All events", the divider and the one long type.
        QTRY_COMPARE(view.eventTypePicker()->count(), 3);
        view.resize(280, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The long name and type must not raise the minimum width above the narrowest column.
        QVERIFY2(view.minimumSizeHint().width() <= 280, qPrintable(QString::number(view.minimumSizeHint().width())));
        // The list arrives after the picker's types; the layout settles then.
        QComboBox *picker = view.eventTypePicker();
        // The picker's right edge has to end inside the view once it is visible.
        QTRY_VERIFY(picker->isVisible() && picker->mapTo(&view, QPoint(picker->width(), 0)).x() <= view.width());
    }

    void eventTypePickerFilters()
    {
        ViewsFixture fixture;
        const WebhookApp app = fixture.addApp(QStringLiteral("a"));
        ListUnderTest under(fixture);
        InspectorViewModel &viewModel = under.viewModel;
        PayloadListView &view = under.view;
        view.setApp(app);
        // Lets the initial load finish, so the hidden state checked next is the settled one for an
        // app with no types.
        QCoreApplication::processEvents();
        // With no event types at all, the picker's container stays hidden.
        QVERIFY(view.eventTypePicker()->parentWidget()->isHidden());
        const Payload push = fixture.add(*app.id, at(1), QStringLiteral("a"), QStringLiteral("push"));
        fixture.add(*app.id, at(2), QStringLiteral("b"), QStringLiteral("Merge"));
        QTRY_COMPARE(view.eventTypePicker()->count(), 4); // "All events", divider, two types
        QVERIFY(!view.eventTypePicker()->parentWidget()->isHidden());
        // Index 2 is "Merge", so index 3, chosen below, is "push".
        QCOMPARE(view.eventTypePicker()->itemText(2), QStringLiteral("Merge"));
        view.eventTypePicker()->setCurrentIndex(3);
        // QComboBox emits activated only on user interaction, not on setCurrentIndex. The test
        // emits it itself because the view filters when a type is activated.
        view.eventTypePicker()->activated(3);
        QTRY_COMPARE(viewModel.rowCount(), 1);
        QCOMPARE(viewModel.idAt(0), *push.id);
    }

    // Event types come from senders: the picker shows their controls as
    // escapes and cuts them to its room, in its popup too, while choosing one
    // filters by the type as stored.
    void pickerShowsEventTypesAsText()
    {
        ViewsFixture fixture;
        const WebhookApp app = fixture.addApp(QStringLiteral("a"));
        // A literal HTML entity plus a right-to-left override character: neither may be
        // interpreted when shown.
        const QString overridden = QStringLiteral("&amp;\u202Eevil");
        // A 100000-character type ending in an escape control character, far wider than any
        // column.
        const QString huge = QStringLiteral("x").repeated(100000) + QStringLiteral("\u001B");
        fixture.add(*app.id, at(1), QStringLiteral("a"), overridden);
        const Payload hugePayload = fixture.add(*app.id, at(2), QStringLiteral("b"), huge);
        ListUnderTest under(fixture);
        InspectorViewModel &viewModel = under.viewModel;
        PayloadListView &view = under.view;
        view.setApp(app);
        view.resize(350, 500);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QComboBox *picker = view.eventTypePicker();
        QTRY_COMPARE(picker->count(), 4);

        // Item data holds the type exactly as stored, so findData locates the items by their raw
        // values.
        const int overriddenIndex = picker->findData(overridden);
        const int hugeIndex = picker->findData(huge);
        QVERIFY(overriddenIndex >= 2 && hugeIndex >= 2);
        QTRY_COMPARE(picker->itemText(overriddenIndex), QStringLiteral("&amp;\\u202Eevil"));
        const QString shownHuge = picker->itemText(hugeIndex);
        QVERIFY(shownHuge.endsWith(QStringLiteral("\u2026")));
        const int room = picker->parentWidget()->width();
        // The shortened text, ending in an ellipsis, must be narrower than the room the picker's
        // parent gives it.
        QVERIFY2(picker->fontMetrics().horizontalAdvance(shownHuge) < room, qPrintable(QString::number(room)));
        // The tool tip keeps the start of the full value, so the cut text can still be read in
        // full.
        QVERIFY(picker->itemData(hugeIndex, Qt::ToolTipRole).toString().startsWith(QStringLiteral("xxx")));

        picker->showPopup();
        QTRY_VERIFY(picker->view()->isVisible());
        // The popup may not widen to fit the long entry beyond the view.
        QVERIFY2(picker->view()->window()->width() <= view.width(),
                 qPrintable(QString::number(picker->view()->window()->width())));
        picker->hidePopup();

        picker->setCurrentIndex(hugeIndex);
        picker->activated(hugeIndex);
        QTRY_COMPARE(viewModel.rowCount(), 1);
        QCOMPARE(viewModel.idAt(0), *hugePayload.id);
        // The filter holds the stored type, not the escaped or shortened text shown.
        QCOMPARE(viewModel.filterEventType(), std::optional<QString>(huge));
    }

    // The row's replay button replays and names itself in a tool tip; its
    // press never reaches the list, so the selection and the detail pane stay.
    void replayButtonLeavesTheSelection()
    {
        ViewsFixture fixture;
        LocalHttpService service;
        // Forwarding is on and points at a local service, so a replay produces a real request to
        // check.
        const WebhookApp app = fixture.addApp(QStringLiteral("a"), service.url().toString(), true);
        const Payload older = fixture.add(*app.id, at(1), QStringLiteral("older"));
        const Payload newer = fixture.add(*app.id, at(2), QStringLiteral("newer"));
        ListUnderTest under(fixture);
        InspectorViewModel &viewModel = under.viewModel;
        PayloadListView &view = under.view;
        view.setApp(app);
        view.resize(400, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTRY_COMPARE(fixture.appState->selectedPayloadId(), newer.id);
        // Selects older (row 1) so that a click on row 0's button can be seen not to move the
        // selection.
        fixture.appState->setSelectedPayloadId(older.id);

        QListView *list = view.listView();
        auto *delegate = qobject_cast<PayloadRowDelegate *>(list->itemDelegate());
        QVERIFY(delegate);
        const QModelIndex top = list->model()->index(0, 0);
        // The button's place comes from the delegate, given the row's rect and its summary.
        const QRect button = delegate->replayButtonRect(
            list->visualRect(top), top.data(InspectorViewModel::SummaryRole).value<PayloadSummary>());
        QVERIFY(!button.isEmpty());

        // A tool tip event is sent directly to the viewport at the button's centre instead of
        // waiting for a hover.
        QHelpEvent help(QEvent::ToolTip, button.center(), list->viewport()->mapToGlobal(button.center()));
        QApplication::sendEvent(list->viewport(), &help);
        QTRY_COMPARE(QToolTip::text(), QStringLiteral("Replay"));
        QToolTip::hideText();

        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, button.center());
        QVERIFY(service.waitForRequests(1));
        // The button on row 0 replayed newer, the payload shown there.
        QCOMPARE(service.requests().first().body, newer.body.toUtf8());
        // The replay adds a row at the top. That pushes older from row 1 to row 2, which is why
        // the current index below is 2.
        QTRY_COMPARE(viewModel.rowCount(), 3);
        // Waits for the forward to finish, so the selection is checked after all the replay's
        // updates have landed.
        QTRY_COMPARE(fixture.appState->replayService().forwardsInFlight(), 0);
        QCOMPARE(fixture.appState->selectedPayloadId(), older.id);
        QCOMPARE(fixture.appState->selectedPayloadId(), older.id);
        QCOMPARE(list->selectionModel()->selectedIndexes().size(), 1);
        QCOMPARE(list->currentIndex().row(), 2);

        // Elsewhere on the row, a click selects it.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(top).topLeft() + QPoint(20, 5));
        QCOMPARE(fixture.appState->selectedPayloadId(), viewModel.idAt(0));
    }

    // A type chosen for another app stays in force here even where this app
    // has no such type: the picker names it rather than "All events".
    void pickerShowsACarriedOverFilter()
    {
        ViewsFixture fixture;
        const WebhookApp first = fixture.addApp(QStringLiteral("a"));
        const WebhookApp second = fixture.addApp(QStringLiteral("b"));
        fixture.add(*first.id, at(1), QStringLiteral("a"), QStringLiteral("push"));
        const Payload ping = fixture.add(*second.id, at(1), QStringLiteral("b"), QStringLiteral("ping"));
        ListUnderTest under(fixture);
        InspectorViewModel &viewModel = under.viewModel;
        PayloadListView &view = under.view;
        view.setApp(first);
        QComboBox *picker = view.eventTypePicker();
        // "All events", the divider and "push".
        QTRY_COMPARE(picker->count(), 3);
        picker->setCurrentIndex(2);
        picker->activated(2);
        QTRY_COMPARE(viewModel.filterEventType(), std::optional<QString>("push"));

        // The second app has no "push" rows, yet the filter carries over: its list is empty and
        // reports no match.
        view.setApp(second);
        QTRY_COMPARE(view.emptyStateText(), QStringLiteral("No matching webhooks"));
        QTRY_COMPARE(picker->itemText(2), QStringLiteral("ping"));
        // No item is current; instead the placeholder shows the active filter's name.
        QCOMPARE(picker->currentIndex(), -1);
        QCOMPARE(picker->placeholderText(), QStringLiteral("push"));

        // Choosing "All events" drops the filter, so the second app's only row shows.
        picker->setCurrentIndex(0);
        picker->activated(0);
        QTRY_COMPARE(viewModel.rowCount(), 1);
        QCOMPARE(viewModel.idAt(0), *ping.id);
        QCOMPARE(picker->currentText(), QStringLiteral("All events"));
    }

    // Offline, the menu holds only the offline note and the local URL, even
    // for an app with a relay URL.
    void urlsMenuWhileTheRelayIsOffline()
    {
        ViewsFixture fixture;
        WebhookApp app = fixture.addApp(QStringLiteral("a"));
        // The .invalid domain never resolves. The URL only has to be present on the app passed to
        // setApp.
        app.relayUrl = QStringLiteral("https://relay.invalid/a");
        ListUnderTest under(fixture);
        PayloadListView &view = under.view;
        view.setApp(app);
        view.urlsMenu()->aboutToShow();
        QCOMPARE(menuTexts(*view.urlsMenu()), (QStringList{"Copy Relay URL", "|", "Copy Local Listen URL"}));
        // No aboutToShow follows, so going offline has to update the menu entries on its own.
        fixture.appState->relayAccount().setCloudRelayOffline(true);
        QCOMPARE(menuTexts(*view.urlsMenu()), (QStringList{"Cloud relay offline", "|", "Copy Local Listen URL"}));
        // The offline note is disabled and cannot be triggered.
        QVERIFY(!view.urlsMenu()->actions().first()->isEnabled());
    }

    // The focus command reaches only the list of the selected app.
    void focusTokenFocusesTheSelectedAppsSearch()
    {
        ViewsFixture fixture;
        const WebhookApp first = fixture.addApp(QStringLiteral("a"));
        const WebhookApp second = fixture.addApp(QStringLiteral("b"));
        ListUnderTest under(fixture);
        PayloadListView &view = under.view;
        fixture.add(*first.id, at(1), QStringLiteral("x"));
        view.setApp(first);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTRY_VERIFY(view.listView()->isVisible());
        view.listView()->setFocus();
        QCOMPARE(view.focusWidget(), view.listView());
        // The selected app differs from the one the view shows, so the new token must not move the
        // focus.
        fixture.appState->setSelectedAppId(second.id);
        // Each token is a new UUID, so every set is a change the view can react to.
        fixture.appState->setPayloadSearchFocusToken(QUuid::createUuid());
        QCoreApplication::processEvents();
        QCOMPARE(view.focusWidget(), view.listView());
        // Once the shown app is the selected one, a new token moves the focus to the search field
        // with no event loop turn.
        fixture.appState->setSelectedAppId(first.id);
        fixture.appState->setPayloadSearchFocusToken(QUuid::createUuid());
        QCOMPARE(view.focusWidget(), view.searchField());
    }

    // The list replay stores a replay row at once and its forward result
    // when the local service has answered.
    void replayFromTheList()
    {
        ViewsFixture fixture;
        LocalHttpService service;
        // The service answers 202 with body "queued"; both are expected to be stored on the replay
        // row.
        service.setResponse(CannedResponse::reply(202, "queued"));
        const WebhookApp app = fixture.addApp(QStringLiteral("a"), service.url().toString(), true);
        const Payload original =
            fixture.add(*app.id, at(1), QStringLiteral(R"({"type":"push"})"), QStringLiteral("push"));
        ListUnderTest under(fixture);
        InspectorViewModel &viewModel = under.viewModel;
        PayloadListView &view = under.view;
        view.setApp(app);
        QTRY_COMPARE(viewModel.rowCount(), 1);
        view.replay(*original.id);
        QTRY_COMPARE(viewModel.rowCount(), 2);
        // The replay row appears at row 0 before the forward has finished.
        QVERIFY(viewModel.summaryAt(0));
        const PayloadSummary replayRow = *viewModel.summaryAt(0);
        QCOMPARE(replayRow.parentId, original.id);
        // The forward status arrives later, when the local service has answered.
        QTRY_COMPARE(viewModel.summaryAt(0)->forwardStatus, std::optional<qint64>(202));
        QCOMPARE(fixture.database->payload(replayRow.id)->forwardResponseBody, std::optional<QString>("queued"));
        QCOMPARE(service.requests().first().body, original.body.toUtf8());
    }
    // Another app's list empties the rows at once: a click where the old
    // rows were selects nothing, and a row action still on its way for an
    // old row does nothing; then the new app's newest row is selected.
    void switchingAppsLeavesNoOldRowToUse()
    {
        ViewsFixture fixture;
        LocalHttpService service;
        const WebhookApp first = fixture.addApp(QStringLiteral("a"), service.url().toString(), true);
        const WebhookApp second = fixture.addApp(QStringLiteral("b"), service.url().toString(), true);
        const Payload old = fixture.add(*first.id, at(1), QStringLiteral("old"));
        // 500 rows, each one millisecond newer than the last, so the new app's list has plenty to
        // load.
        for (int i = 0; i < 500; ++i)
            fixture.add(*second.id, at(2).addMSecs(i), QStringLiteral("new %1").arg(i));
        ListUnderTest under(fixture);
        PayloadListView &view = under.view;
        // Each replay as (its payload's app, the app shown when it was sent).
        qint64 shown = *first.id;
        QList<std::pair<qint64, qint64>> replayed;
        // Replaces the HTTP replay set up by ListUnderTest, so replays are only recorded. The
        // empty request list at the end relies on this.
        view.setReplayAction([&](const Payload &original, const QString &) {
            replayed.append({original.appId, shown});
        });
        QSignalSpy edits(&view, &PayloadListView::editReplayRequested);
        view.setApp(first);
        view.resize(400, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTRY_COMPARE(fixture.appState->selectedPayloadId(), old.id);
        QListView *rows = view.listView();
        // Viewport point where the old row sits, clicked again after the switch.
        const QPoint onTheOldRow = rows->visualRect(rows->model()->index(0, 0)).center();

        // Asked for while the old app shows, they may still be carried out
        // for it (a read can be done before the call returns), but never
        // once the list shows another app.
        view.replay(*old.id);
        view.editReplay(*old.id);
        shown = *second.id;
        view.setApp(second);
        // The switch empties the model synchronously, before any new row has loaded.
        QCOMPARE(rows->model()->rowCount(), 0);
        QCOMPARE(fixture.appState->selectedPayloadId(), std::nullopt);
        // The click lands where the old row was; with no rows there it must select nothing.
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, onTheOldRow);
        QCOMPARE(fixture.appState->selectedPayloadId(), std::nullopt);

        QTRY_COMPARE(rows->model()->rowCount(), 500);
        const qint64 newest = under.viewModel.idAt(0);
        // Once the rows are in, the newest is selected.
        QCOMPARE(fixture.appState->selectedPayloadId(), newest);
        // Actions asked for this app's rows are carried out.
        const qsizetype editsBefore = edits.size();
        view.editReplay(newest);
        QTRY_COMPARE(edits.size(), editsBefore + 1);
        view.replay(newest);
        QTRY_VERIFY(replayed.contains(std::pair(*second.id, *second.id)));
        // Every recorded replay was for the app shown when it ran, so nothing from the old app ran
        // after the switch.
        for (const auto &[payloadApp, shownApp] : replayed)
            QCOMPARE(payloadApp, shownApp);
        // Each edit request carries its payload with an app to match.
        for (const QList<QVariant> &edit : edits)
            QCOMPARE(edit.first().value<Payload>().appId, *edit.at(1).value<WebhookApp>().id);
        QCOMPARE(edits.last().first().value<Payload>().id, std::optional<qint64>(newest));
        QCOMPARE(edits.last().at(1).value<WebhookApp>().id, second.id);
        // No HTTP request was sent, because the replay action above was replaced.
        QVERIFY(service.requests().isEmpty());
    }

    // The list's selection is AppState's: set there, the list shows it,
    // also for a row beyond the first screen; a click sets it there.
    void selectionFollowsTheState()
    {
        ViewsFixture fixture;
        const WebhookApp app = fixture.addApp(QStringLiteral("a"));
        QList<qint64> ids;
        // 400 rows one second apart: ids.first() is the oldest and ids.last() the newest.
        for (int i = 0; i < 400; ++i)
            ids.append(*fixture.add(*app.id, at(1).addSecs(i), QStringLiteral("row %1").arg(i)).id);
        ListUnderTest under(fixture);
        PayloadListView &view = under.view;
        view.setApp(app);
        view.resize(400, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Waits until the model reports its list complete, so the oldest row exists before it is
        // selected.
        QTRY_VERIFY(under.viewModel.isPayloadListComplete());
        QCOMPARE(fixture.appState->selectedPayloadId(), ids.last());

        fixture.appState->setSelectedPayloadId(ids.first());
        QListView *rows = view.listView();
        // The oldest row is the last one, 399, beyond the first screen.
        QCOMPARE(rows->currentIndex().row(), 399);
        QCOMPARE(rows->selectionModel()->selectedIndexes().size(), 1);

        // Row 5 counted from the newest is ids index 399 - 5 = 394.
        rows->selectionModel()->setCurrentIndex(rows->model()->index(5, 0), QItemSelectionModel::ClearAndSelect);
        QCOMPARE(fixture.appState->selectedPayloadId(), ids.at(394));
        // Deleted elsewhere (the detail pane, another program), the selected
        // row's place goes to the newest row, not to its neighbour.
        QVERIFY(fixture.database->deletePayload(*fixture.database->payload(ids.at(394))));
        QTRY_COMPARE(rows->model()->rowCount(), 399);
        // The newest row takes over the selection (row 0), not a neighbour of the deleted row.
        QCOMPARE(fixture.appState->selectedPayloadId(), ids.last());
        QCOMPARE(rows->currentIndex().row(), 0);
        fixture.appState->setSelectedPayloadId(std::nullopt);
        // Clearing the selection in AppState also clears it in the list.
        QVERIFY(!rows->selectionModel()->hasSelection());
    }
};

// Builds main, which runs every private slot of the class as a test.
QTEST_MAIN(TestPayloadListView)
#include "tst_payload_list_view.moc"
