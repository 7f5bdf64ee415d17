// SPDX-License-Identifier: MIT
#include "views/inspector/payload_detail_view.h"

#include "core/visible_controls.h"
#include "shell/replay_service.h"
#include "support/local_http_service.h"
#include "support/views_fixture.h"
#include "views/common/copy_button.h"
#include "views/common/label.h"
#include "views/common/palette.h"
#include "views/common/selectable_text.h"
#include "views/common/symbol_view.h"
#include "views/inspector/diff_view.h"
#include "views/inspector/json_text_view.h"

#include <QAbstractScrollArea>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

using namespace velquist;
using namespace velquist::testing;

namespace {

QString numberedLines(int count)
{
    QStringList lines;
    for (int i = 1; i <= count; ++i)
        lines << QStringLiteral("line %1").arg(i);
    return lines.join(QLatin1Char('\n'));
}

// The texts of the labels and selectable texts under `widget`, in the order
// they were made (a header grid: name, value, name, value...).
QStringList shownTexts(const QWidget *widget)
{
    // Texts are collected depth-first: each child's own text comes first, then everything beneath
    // that child.
    QStringList texts;
    for (QObject *child : widget->children()) {
        if (auto *label = qobject_cast<Label *>(child))
            texts << label->fullText();
        else if (auto *text = qobject_cast<SelectableText *>(child))
            texts << text->text();
        // Every widget child is descended into, so labels nested in inner grids and cards are
        // found too.
        if (auto *inner = qobject_cast<QWidget *>(child))
            texts << shownTexts(inner);
    }
    return texts;
}

} // namespace

class TestPayloadDetailView : public QObject
{
    Q_OBJECT

private Q_SLOTS:

    // The body preview is cut after 200 lines; the rows straddle that limit.
    void bodyPreview_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("cut");
        QTest::newRow("200 lines") << 200 << false;
        QTest::newRow("201 lines") << 201 << true;
    }

    void bodyPreview()
    {
        QFETCH(int, lines);
        QFETCH(bool, cut);
        ViewsFixture fixture;
        // Each test gets a fresh fixture, so the app and payload ids do not carry over from other
        // tests.
        const WebhookApp app = fixture.addApp(QStringLiteral("a"));
        const Payload payload = fixture.add(*app.id, at(1), numberedLines(lines));
        PayloadDetailView view(*fixture.appState, fixture.services());
        view.setPayload(payload, app);
        // QTRY_VERIFY polls isSettled, so the view may finish filling in after setPayload returns.
        QTRY_VERIFY(view.isSettled());
        QVERIFY(view.bodyBlock());
        // A cut body shows its first 200 lines; an uncut one shows all of them.
        QCOMPARE(view.bodyBlock()->lineCount(), cut ? 200 : lines);
        // The show-all button exists only when the body was cut.
        QCOMPARE(view.showAllBodyButton() != nullptr, cut);
        if (cut) {
            // The button title comes from the full line count and the body's UTF-8 byte size.
            QCOMPARE(view.showAllBodyButton()->text(),
                     PayloadDetailView::showAllTitle(201, payload.body.toUtf8().size()));
            QVERIFY(view.showAllBodyButton()->text().startsWith(QStringLiteral("Show all 201 lines (")));
            // Clicking shows all 201 lines and removes the button.
            view.showAllBodyButton()->click();
            QCOMPARE(view.bodyBlock()->lineCount(), 201);
            QVERIFY(!view.showAllBodyButton());
        }
    }

    // The response preview is cut after 5 lines; the rows straddle that limit.
    void responsePreview_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("cut");
        QTest::newRow("5 lines") << 5 << false;
        QTest::newRow("6 lines") << 6 << true;
    }

    void responsePreview()
    {
        QFETCH(int, lines);
        QFETCH(bool, cut);
        ViewsFixture fixture;
        const WebhookApp app = fixture.addApp(QStringLiteral("a"));
        Payload payload = fixture.add(*app.id, at(1), QStringLiteral("{}"));
        // This records a forward result with status 500 and the numbered lines as the response
        // body.
        fixture.database->updateForwardResult(*payload.id, 500, numberedLines(lines), {});
        // The payload is read back, so it carries the response fields just stored.
        payload = *fixture.database->payload(*payload.id);
        PayloadDetailView view(*fixture.appState, fixture.services());
        view.setPayload(payload, app);
        QTRY_VERIFY(view.isSettled());
        QVERIFY(view.responseBlock());
        QCOMPARE(view.responseBlock()->lineCount(), cut ? 5 : lines);
        QCOMPARE(view.showAllResponseButton() != nullptr, cut);
        if (cut) {
            QVERIFY(view.showAllResponseButton()->text().startsWith(QStringLiteral("Show all 6 lines (")));
            // Another payload collapses it again.
            view.showAllResponseButton()->click();
            QCOMPARE(view.responseBlock()->lineCount(), 6);
            const Payload other = fixture.add(*app.id, at(2), QStringLiteral("x"));
            // Showing a different payload resets the expanded response, so showFullResponse is
            // false again.
            view.setPayload(other, app);
            QTRY_VERIFY(view.isSettled());
            QVERIFY(!view.showFullResponse());
        }
    }

    void jsonBodyIsPrettyAndOtherBodiesStayAsTheyCame()
    {
        ViewsFixture fixture;
        const WebhookApp app = fixture.addApp(QStringLiteral("a"));
        PayloadDetailView view(*fixture.appState, fixture.services());
        view.setPayload(fixture.add(*app.id, at(1), QStringLiteral(R"({"b":1,"a":12345678901234567890})")), app);
        QTRY_VERIFY(view.isSettled());
        // The pretty form sorts keys, indents two spaces and uses " : ". It keeps the 20-digit
        // number as written, even though that number is beyond what a double holds exactly.
        QCOMPARE(view.bodyBlock()->text(), QStringLiteral("{\n  \"a\" : 12345678901234567890,\n  \"b\" : 1\n}"));
        view.setPayload(fixture.add(*app.id, at(2), QStringLiteral("a=1&b=true")), app);
        QTRY_VERIFY(view.isSettled());
        // A form-encoded body is not JSON and shows unchanged.
        QCOMPARE(view.bodyBlock()->text(), QStringLiteral("a=1&b=true"));
    }

    // The Type row and the diff card compare raw bodies; the diff compares
    // pretty forms, so a compacted replay of a pretty body shows only
    // unchanged lines.
    void typeRowAndDiffCard()
    {
        ViewsFixture fixture;
        const WebhookApp app = fixture.addApp(QStringLiteral("a"));
        const Payload original = fixture.add(*app.id, at(1), QStringLiteral("{\n  \"a\": 1,\n  \"b\": [true]\n}"));
        // A replay with the same raw body as its parent is a plain Replay with no diff.
        const Payload same = fixture.add(*app.id, at(2), original.body, {}, original.id);
        // A compacted replay differs in raw bytes, so it counts as edited, yet its pretty form
        // matches the parent's.
        const Payload compacted = fixture.add(*app.id, at(3), QStringLiteral(R"({"a":1,"b":[true]})"), {}, original.id);
        const Payload edited = fixture.add(*app.id, at(4), QStringLiteral(R"({"a":2,"b":[true]})"), {}, original.id);
        PayloadDetailView view(*fixture.appState, fixture.services());

        view.setPayload(original, app);
        QTRY_VERIFY(view.isSettled());
        // The original has no type text and no diff, but it has replays, so the history card
        // shows.
        QCOMPARE(view.typeText(), QString());
        QVERIFY(!view.diffView());
        QVERIFY(view.historyCard());

        view.setPayload(same, app);
        QTRY_VERIFY(view.isSettled());
        QCOMPARE(view.typeText(), QStringLiteral("Replay"));
        QVERIFY(!view.diffView());

        view.setPayload(compacted, app);
        QTRY_VERIFY(view.isSettled());
        QCOMPARE(view.typeText(), QStringLiteral("Edited Replay"));
        QVERIFY(view.diffView());
        // Every diff line of the compacted replay must be unchanged, since the diff compares
        // pretty forms.
        for (const DiffLine &line : view.diffView()->diff().lines)
            QCOMPARE(line.kind, DiffLine::Kind::unchanged);

        view.setPayload(edited, app);
        QTRY_VERIFY(view.isSettled());
        QVERIFY(view.diffView());
        QStringList changed;
        for (const DiffLine &line : view.diffView()->diff().lines) {
            if (line.kind != DiffLine::Kind::unchanged)
                changed << line.prefix() + line.text;
        }
        // Only the changed key shows: the removed line is prefixed with a U+2212 minus sign and
        // the added line with a plus sign.
        QCOMPARE(changed, (QStringList{QStringLiteral("\u2212  \"a\" : 1,"), QStringLiteral("+  \"a\" : 2,")}));

        // A replay whose parent is gone is a plain replay without a diff.
        fixture.database->deletePayload(original);
        Payload orphan = *fixture.database->payload(*edited.id);
        QCOMPARE(orphan.parentId, std::nullopt);
        // The stale copy still names the deleted parent, as a view that loaded it earlier would
        // hold it.
        orphan.parentId = original.id; // as shown before the row changed
        // Another payload is shown first, so the orphan below is a change of payload for the view.
        view.setPayload(*fixture.database->payload(*same.id), app);
        QTRY_VERIFY(view.isSettled());
        view.setPayload(orphan, app);
        QTRY_VERIFY(view.isSettled());
        // With the parent gone, the stale copy shows as a plain Replay and no diff is drawn.
        QCOMPARE(view.typeText(), QStringLiteral("Replay"));
        QVERIFY(!view.diffView());
    }

    void historyRowsSelectOtherPayloads()
    {
        ViewsFixture fixture;
        const WebhookApp app = fixture.addApp(QStringLiteral("a"));
        const Payload lone = fixture.add(*app.id, at(1), QStringLiteral("x"));
        const Payload original = fixture.add(*app.id, at(2), QStringLiteral("y"));
        const Payload replay = fixture.add(*app.id, at(3), QStringLiteral("y"), {}, original.id);
        PayloadDetailView view(*fixture.appState, fixture.services());
        view.setPayload(lone, app);
        QTRY_VERIFY(view.isSettled());
        // A payload with no replays and no parent gets no history card.
        QVERIFY(!view.historyCard());

        view.setPayload(replay, app);
        QTRY_VERIFY(view.isSettled());
        QVERIFY(view.historyCard());
        // The chain holds the original and its one replay.
        QCOMPARE(view.replayChain().size(), 2);
        QSignalSpy activated(&view, &PayloadDetailView::payloadActivated);
        // There is one row button per chain entry: index 0 is the original and index 1 is the
        // replay being shown.
        const QList<QPushButton *> rows = view.historyCard()->findChildren<QPushButton *>();
        QCOMPARE(rows.size(), 2);
        rows.at(1)->click(); // the current row does nothing
        QCOMPARE(activated.size(), 0);
        rows.at(0)->click();
        QCOMPARE(activated.size(), 1);
        // The signal carries the activated Payload, whose id must be the original's.
        QCOMPARE(activated.first().first().value<Payload>().id, original.id);
    }

    // The forward card: the headers as sent (our name replaces only one of
    // exactly its spelling), the app's current local URL, the status colour,
    // and response headers only when they decode.
    void forwardCard_data()
    {
        QTest::addColumn<QString>("headers");
        QTest::addColumn<std::optional<QString>>("localUrl");
        QTest::addColumn<qint64>("status");
        QTest::addColumn<QString>("responseHeaders");
        QTest::addColumn<QStringList>("expected");
        // This is the request-header section every row expects: the captured A header, then the
        // exact-case X-Forwarded-By carrying the app's name.
        const QStringList sent{"Request Headers", "A", "1", "X-Forwarded-By", "Velquist"};
        // The exact-case X-Forwarded-By is replaced, while the lowercase spelling keeps its value
        // and is listed after the replaced one.
        QTest::newRow("own header replaced, other case kept")
            << R"({"x-forwarded-by":"proxy","X-Forwarded-By":"old","A":"1"})"
            << std::optional<QString>("http://localhost:4000/hook") << qint64(200) << R"({"Server":"dev"})"
            << (QStringList{"Forwarded to http://localhost:4000/hook"} + sent
                + QStringList{"x-forwarded-by", "proxy", "Status", "200", "Response Headers", "Server", "dev"});
        // Without a local URL, the title is just "Forwarded". A 302 is outside 2xx but still lists
        // its response headers.
        QTest::newRow("302 without a local URL")
            << R"({"A":"1"})" << std::optional<QString>() << qint64(302) << R"({"Location":"/x"})"
            << (QStringList{"Forwarded"} + sent + QStringList{"Status", "302", "Response Headers", "Location", "/x"});
        // A status of −1 with response headers that are not JSON shows the status but no Response
        // Headers section.
        QTest::newRow("no response, bad response headers")
            << R"({"A":"1"})" << std::optional<QString>("http://localhost:4000/") << qint64(-1) << "{not json"
            << (QStringList{"Forwarded to http://localhost:4000/"} + sent + QStringList{"Status", "-1"});
    }

    void forwardCard()
    {
        QFETCH(QString, headers);
        QFETCH(std::optional<QString>, localUrl);
        QFETCH(qint64, status);
        QFETCH(QString, responseHeaders);
        QFETCH(QStringList, expected);
        ViewsFixture fixture;
        // The forward went to an earlier URL; the card names the current one.
        WebhookApp app = fixture.addApp(QStringLiteral("a"), QStringLiteral("http://localhost:1/old"), true);
        // The payload is built and inserted directly, so its headers and forward fields are set
        // before it is stored.
        Payload payload = InspectorFixture::payload(*app.id, at(1), QString());
        payload.headers = headers;
        payload.forwardStatus = status;
        payload.forwardResponseHeaders = responseHeaders;
        payload.id = fixture.database->insertPayload(payload);
        // Only the app value passed to the view changes; the stored app keeps the old URL.
        app.localUrl = localUrl;
        PayloadDetailView view(*fixture.appState, fixture.services());
        view.setPayload(payload, app);
        QTRY_VERIFY(view.isSettled());
        QVERIFY(view.forwardedCard());
        // The card's texts must match the expected list in order, from the title through the
        // response headers.
        QCOMPARE(shownTexts(view.forwardedCard()), expected);

        // Only 2xx counts as success: 200 expects the green arrow, while 302 and −1 expect the red
        // triangle.
        const bool ok = status >= 200 && status < 300;
        const QList<SymbolView *> symbols = view.forwardedCard()->findChildren<SymbolView *>();
        QCOMPARE(symbols.size(), 1);
        QCOMPARE(symbols.first()->symbol(),
                 ok ? QStringLiteral("arrow.right.circle.fill") : QStringLiteral("exclamationmark.triangle.fill"));
        // color() returns a callable, which is invoked to get the current colour.
        QCOMPARE(symbols.first()->color()(), ok ? Palette::green() : Palette::red());
        for (Label *label : view.forwardedCard()->findChildren<Label *>()) {
            // The status value label is picked out by its text and must share the symbol's colour.
            if (label->fullText() == QString::number(status))
                QCOMPARE(label->currentColor(), ok ? Palette::green() : Palette::red());
        }
        // The headers card shows what was captured.
        if (headers.contains(QStringLiteral("old")))
            QVERIFY(shownTexts(view.widget()).contains(QStringLiteral("old")));
    }

    // Method, event type, header names and values and the local URL come
    // from outside: their bidirectional and C0/C1 controls show as escapes,
    // while the copy buttons copy the text as stored.
    void outsideTextShowsItsControls()
    {
        ViewsFixture fixture;
        const WebhookApp app =
            fixture.addApp(QStringLiteral("a"), QStringLiteral("http://localhost:3000/\u202Ekoo\u200Fh"), true);
        Payload payload =
            InspectorFixture::payload(*app.id, at(1), QStringLiteral("{}"), QStringLiteral("&amp;\u202Eevil"));
        // U+0085 is a C1 control placed inside the method.
        payload.method = QStringLiteral("PO\u0085ST");
        // JSON escapes, as a sender writes them.
        payload.headers = QStringLiteral("{\"X-\\u2066Name\\u2069\":\"va\\u001b[31mlue\\u061c\"}");
        payload.forwardStatus = 200;
        payload.id = fixture.database->insertPayload(payload);
        PayloadDetailView view(*fixture.appState, fixture.services());
        view.setPayload(payload, app);
        QTRY_VERIFY(view.isSettled());

        const QStringList texts = shownTexts(view.widget());
        for (const QString &expected :
             {QStringLiteral("PO\\u0085ST"), QStringLiteral("&amp;\\u202Eevil"), QStringLiteral("X-\\u2066Name\\u2069"),
              QStringLiteral("va\\u001B[31mlue\\u061C"),
              QStringLiteral("Forwarded to http://localhost:3000/\\u202Ekoo\\u200Fh")})
            QVERIFY2(texts.contains(expected), qPrintable(expected));
        // No shown text may still contain an invisible control character.
        for (const QString &text : texts) {
            for (const QChar c : text)
                QVERIFY2(!isInvisibleControl(c.unicode()), qPrintable(text));
        }
        bool copiesHeaders = false;
        for (CopyButton *button : view.widget()->findChildren<CopyButton *>()) {
            if (button->label() == QStringLiteral("Copy headers")) {
                // The copy button copies the headers exactly as stored, escapes included, rather
                // than the displayed form.
                QCOMPARE(button->copyText(), payload.headers);
                copiesHeaders = true;
            }
        }
        // This guards against the loop passing because no matching button was found.
        QVERIFY(copiesHeaders);
    }

    void emptyHeadersAndBody()
    {
        ViewsFixture fixture;
        const WebhookApp app = fixture.addApp(QStringLiteral("a"));
        Payload payload = InspectorFixture::payload(*app.id, at(1), QString());
        // "{}" decodes to no headers, and the empty body gives no body block.
        payload.headers = QStringLiteral("{}");
        payload.id = fixture.database->insertPayload(payload);
        PayloadDetailView view(*fixture.appState, fixture.services());
        view.setPayload(payload, app);
        QTRY_VERIFY(view.isSettled());
        const QStringList texts = shownTexts(view.widget());
        QVERIFY(texts.contains(QStringLiteral("No headers")));
        QVERIFY(texts.contains(QStringLiteral("Empty body")));
        QVERIFY(!view.bodyBlock());
        // With no forward status set, there is no forward card.
        QVERIFY(!view.forwardedCard());
    }

    // Header values wrap inside the pane, long unbroken tokens too, and stay
    // whole and selectable; the names stand right-aligned in one column.
    void longHeaderValuesWrap()
    {
        ViewsFixture fixture;
        // A local URL with a 300-character path and a long event type wrap too.
        const WebhookApp app = fixture.addApp(
            QStringLiteral("a"), QStringLiteral("http://localhost:3000/") + QString(300, QLatin1Char('p')), true);
        Payload payload = InspectorFixture::payload(
            *app.id, at(1), QStringLiteral("{}"), QStringLiteral("com.example.").repeated(12) + QStringLiteral("end"));
        payload.forwardStatus = 200;
        const QString token = QString(300, QLatin1Char('x'));
        // Eighty words joined by spaces; trimmed drops the trailing space.
        const QString words = QStringLiteral("word ").repeated(80).trimmed();
        payload.headers = QStringLiteral(R"({"Authorization":"%1","Via":"%2","X-Short":"ok"})").arg(token, words);
        payload.id = fixture.database->insertPayload(payload);
        PayloadDetailView view(*fixture.appState, fixture.services());
        // A 420-pixel pane forces the long values to wrap.
        view.resize(420, 700);
        view.setPayload(payload, app);
        QTRY_VERIFY(view.isSettled());
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        QList<SelectableText *> values;
        for (SelectableText *value : view.widget()->findChildren<SelectableText *>()) {
            if (value->text() == token || value->text() == words || value->text() == QStringLiteral("ok"))
                values << value;
        }
        // Each header shows twice: in its card and as sent in the forward card.
        QCOMPARE(values.size(), 6);
        // The content is no wider than the viewport, so nothing scrolls sideways.
        QVERIFY(view.widget()->width() <= view.viewport()->width());
        const int viewportRight = view.viewport()->mapToGlobal(QPoint(view.viewport()->width(), 0)).x();
        for (SelectableText *value : values) {
            QVERIFY(value->textInteractionFlags() & Qt::TextSelectableByMouse);
            QCOMPARE(value->toPlainText(), value->text());
            // Each value's right edge stays inside the viewport.
            QVERIFY(value->mapToGlobal(QPoint(value->width(), 0)).x() <= viewportRight);
            const int lines = value->lineCount();
            // "ok" fits on one line, while the long token and the words must wrap onto several.
            QVERIFY2(value->text() == QStringLiteral("ok") ? lines == 1 : lines > 1,
                     qPrintable(value->text().left(10)));
            // Every line shows: the value is as tall as its wrapped text.
            QVERIFY(value->height() >= lines * value->fontMetrics().lineSpacing());
        }

        QList<Label *> names;
        for (Label *label : view.widget()->findChildren<Label *>()) {
            if (label->text() == QStringLiteral("Authorization") || label->text() == QStringLiteral("Via"))
                names << label;
        }
        // Two names in two grids give four labels.
        QCOMPARE(names.size(), 4);
        for (Label *name : names) {
            // Each name is paired with the other name in its own grid, and the two right edges
            // must match, which makes a right-aligned column.
            const auto sameGrid = std::find_if(names.cbegin(), names.cend(), [name](Label *other) {
                return other != name && other->parentWidget() == name->parentWidget();
            });
            QVERIFY(sameGrid != names.cend());
            QCOMPARE(name->geometry().right(), (*sameGrid)->geometry().right());
        }
        // Name and value start on the same line.
        for (Label *name : names) {
            const auto value = std::find_if(values.cbegin(), values.cend(), [name](SelectableText *v) {
                // Each name needs a value in the same grid at the same y.
                return v->parentWidget() == name->parentWidget() && v->y() == name->y();
            });
            QVERIFY(value != values.cend());
        }
    }

    // A body of long lines wraps inside its block, and the block is tall
    // enough for every wrapped line: nothing is cut off or left to scroll.
    void codeBlocksShowEveryLine_data()
    {
        QTest::addColumn<QString>("body");
        QTest::newRow("short lines") << numberedLines(12);
        // This is one line of 3008 characters with no break opportunity.
        QTest::newRow("one very long line") << QStringLiteral("payload=") + QString(3000, QLatin1Char('a'));
        QTest::newRow("JSON with a long string")
            << QStringLiteral(R"({"id":7,"note":"%1","total":4.5})").arg(QStringLiteral("runs on ").repeated(60));
    }

    void codeBlocksShowEveryLine()
    {
        QFETCH(QString, body);
        ViewsFixture fixture;
        const WebhookApp app = fixture.addApp(QStringLiteral("a"));
        const Payload payload = fixture.add(*app.id, at(1), body);
        PayloadDetailView view(*fixture.appState, fixture.services());
        view.resize(420, 600);
        view.setPayload(payload, app);
        QTRY_VERIFY(view.isSettled());
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        CodeBlockView *block = view.bodyBlock();
        // The height is polled until it equals heightForWidth, because the layout may settle only
        // after the show.
        QTRY_COMPARE(block->height(), block->heightForWidth(block->width()));
        // The block fits the viewport's width, so wrapping rather than scrolling handles long
        // lines.
        QVERIFY(block->width() <= view.viewport()->width());
        // No scroll area inside the scrolling pane.
        QVERIFY(block->findChildren<QAbstractScrollArea *>().isEmpty());
    }

    // A changed line longer than the card wraps within its row; the card is
    // as tall as all its rows, so a short diff never scrolls.
    void diffRowsWrapLongLines()
    {
        const QString longLine = QStringLiteral("runs on ").repeated(40);
        // Diffing [a, b] against [a, long] gives rows for unchanged a, removed b and the added
        // long line.
        DiffView view(computeDiff({QStringLiteral("a"), QStringLiteral("b")}, {QStringLiteral("a"), longLine}));
        // The card is sized to its own heightForWidth, so every row fits without scrolling.
        view.resize(400, view.heightForWidth(400));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The two short rows are one line high.
        QCOMPARE(view.rowHeightAt(0), view.rowHeight());
        QCOMPARE(view.rowHeightAt(1), view.rowHeight());
        // The 320-character row must take at least three lines, allowing two pixels less per line.
        QVERIFY(view.rowHeightAt(2) >= 3 * (view.rowHeight() - 2));
        // Both scroll bars have a maximum of 0, so the card never scrolls.
        QCOMPARE(view.verticalScrollBar()->maximum(), 0);
        QCOMPARE(view.horizontalScrollBar()->maximum(), 0);
        // Narrower, the long row takes more lines and the card grows with it.
        QVERIFY(view.heightForWidth(250) > view.heightForWidth(400));
    }

    void replayActionsNeedForwarding()
    {
        ViewsFixture fixture;
        // The local service answers every request with a 302, so the replay's recorded status can
        // be told apart.
        LocalHttpService service;
        service.setResponse(CannedResponse::reply(302, "moved"));
        // Forwarding starts off, so both replay actions must be disabled.
        WebhookApp app = fixture.addApp(QStringLiteral("a"), service.url().toString(), false);
        const Payload payload = fixture.add(*app.id, at(1), QStringLiteral("body"));
        PayloadDetailView view(*fixture.appState, fixture.services());
        view.setPayload(payload, app);
        QTRY_VERIFY(view.isSettled());
        QVERIFY(!view.replayButton()->isEnabled());
        QCOMPARE(view.replayButton()->toolTip(), QStringLiteral("Turn on forwarding to replay"));
        QCOMPARE(view.editReplayButton()->toolTip(), QStringLiteral("Turn on forwarding to replay"));
        // Selecting the payload is what a new replay selection token acts on.
        fixture.appState->setSelectedPayloadId(payload.id);
        // Does nothing: the one replay below is the only one stored.
        fixture.appState->setReplaySelectionToken(QUuid::createUuid());

        app.isForwardingEnabled = true;
        // setApp updates the existing view without reloading the payload; the replay button
        // becomes enabled and its tooltip names the local URL.
        view.setApp(app);
        QVERIFY(view.replayButton()->isEnabled());
        QCOMPARE(view.replayButton()->toolTip(), QStringLiteral("Replay to ") + *app.localUrl);
        // The menu command replays the selected payload.
        fixture.appState->setReplaySelectionToken(QUuid::createUuid());
        // Exactly one request reaches the service, from the token set just above.
        QVERIFY(service.waitForRequests(1));
        QList<Payload> chain;
        // Polling runs for up to 10 seconds until the chain holds the replay and its forward
        // status is recorded.
        QTRY_VERIFY_WITH_TIMEOUT((chain = fixture.database->replayChain(*payload.id)).size() == 2
                                     && chain.last().forwardStatus.has_value(),
                                 10000);
        QCOMPARE(chain.last().forwardStatus, std::optional<qint64>(302));
        QCOMPARE(service.requestCount(), 1);
        // The new replay's parent is the selected payload.
        QCOMPARE(chain.last().parentId, payload.id);
    }

    // Colours land on the characters they belong to whatever the line ends,
    // and a string of more escapes than a pattern engine can take keeps its
    // colour and so does everything after it.
    void codeBlockColours_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        QTest::newRow("LF") << QStringLiteral("{\n\"a\" : 1,\n\"b\" : true\n}") << "\"b\"";
        QTest::newRow("CRLF") << QStringLiteral("{\r\n\"a\" : 1,\r\n\"b\" : true\r\n}") << "\"b\"";
        QTest::newRow("CR") << QStringLiteral("{\r\"a\" : 1,\r\"b\" : true\r}") << "\"b\"";
        // U+2028 line separators end lines too, so offsets must still map to the right characters.
        QTest::newRow("line separators") << QStringLiteral("{\u2028\"a\" : 1,\u2028\"b\" : true\u2028}") << "\"b\"";
        // Thirty thousand "\n" escapes make a 60000-character string before the "b" key.
        QTest::newRow("30000 escapes")
            << QStringLiteral("{\"s\":\"%1\",\"b\":true}").arg(QStringLiteral("\\n").repeated(30000)) << "\"b\"";
    }

    void codeBlockColours()
    {
        QFETCH(QString, text);
        QFETCH(QString, key);
        // The block is built straight from the raw text, so positions in text index the block's
        // characters.
        CodeBlockView block(text);
        block.resize(400, block.heightForWidth(400));
        const JsonPalette colours = jsonPalette();
        const qsizetype keyAt = text.indexOf(key);
        const qsizetype trueAt = text.indexOf(QStringLiteral("true"));
        QCOMPARE(block.colorAt(keyAt), colours.key);
        QCOMPARE(block.colorAt(trueAt), colours.boolean);
        // The colon just before true is plain, so the boolean colour starts exactly at true.
        QCOMPARE(block.colorAt(text.lastIndexOf(QLatin1Char(':'), trueAt)), colours.plain);
        // What a paint draws: find the display line that holds the key.
        bool found = false;
        // The loop scans display lines until one holds the key, then checks colours by display
        // column as a paint would use them.
        for (qint64 line = 0; line < block.displayLineCount() && !found; ++line) {
            const QString shown = block.displayLineText(line);
            const qsizetype column = shown.indexOf(key);
            if (column < 0)
                continue;
            found = true;
            QCOMPARE(block.displayColorAt(line, int(column)), colours.key);
            QCOMPARE(block.displayColorAt(line, int(shown.indexOf(QStringLiteral("true")))), colours.boolean);
        }
        // This fails if no display line held the key at all.
        QVERIFY(found);
    }

    // A 10 MiB body on one line shows at once: the block knows its height from
    // the line's length and a paint lays out only the lines it shows.
    void longOneLineBodyLaysOutOnlyWhatShows()
    {
        ViewsFixture fixture;
        const WebhookApp app = fixture.addApp(QStringLiteral("a"));
        // "x=" plus 10 × 1024 × 1024 − 2 characters makes exactly 10,485,760 characters.
        const QString body = QStringLiteral("x=") + QString(10 * 1024 * 1024 - 2, QLatin1Char('a'));
        const Payload payload = fixture.add(*app.id, at(1), body);
        PayloadDetailView view(*fixture.appState, fixture.services());
        view.resize(500, 600);
        // The view is shown before the payload is set, so the block is laid out at the pane's
        // width.
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.setPayload(payload, app);
        // The wait allows up to 20 seconds for a body this large to settle.
        QTRY_VERIFY_WITH_TIMEOUT(view.isSettled(), 20000);
        CodeBlockView *block = view.bodyBlock();
        QVERIFY(block);
        QCOMPARE(block->lineCount(), 1);
        // The body is one logical line but wraps into over 10000 display lines.
        QVERIFY(block->displayLineCount() > 10000);
        QTRY_VERIFY(block->lastPaintedLines() > 0);
        // A paint lays out fewer than 100 display lines, only those in view.
        QVERIFY(block->lastPaintedLines() < 100);
        // Scrolled far down, what shows is laid out, and only that.
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
        QTRY_VERIFY(block->lastPaintedLines() > 0);
        QVERIFY(block->lastPaintedLines() < 100);
        // The last display line ends in 'a', so wrapping covers the body to its final character.
        QCOMPARE(block->displayLineText(block->displayLineCount() - 1).back(), QLatin1Char('a'));
    }

    // A diff longer than the pane is as tall as all its rows: the pane is the
    // one thing that scrolls.
    void longDiffScrollsWithThePane()
    {
        ViewsFixture fixture;
        const WebhookApp app = fixture.addApp(QStringLiteral("a"));
        QStringList before;
        QStringList after;
        for (int i = 0; i < 600; ++i) {
            before << QStringLiteral("\"k%1\":%1").arg(i);
            // For i = 0, both sides read "0", so that key is unchanged. Each of the other 599 keys
            // gives a removed line and an added line, well over 1000 diff lines.
            after << QStringLiteral("\"k%1\":%2").arg(i).arg(-i);
        }
        const Payload original =
            fixture.add(*app.id, at(1), QLatin1Char('{') + before.join(QLatin1Char(',')) + QLatin1Char('}'));
        const Payload edited = fixture.add(
            *app.id, at(2), QLatin1Char('{') + after.join(QLatin1Char(',')) + QLatin1Char('}'), {}, original.id);
        PayloadDetailView view(*fixture.appState, fixture.services());
        view.resize(500, 600);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.setPayload(edited, app);
        QTRY_VERIFY(view.isSettled() && view.diffView());
        DiffView *diff = view.diffView();
        QVERIFY(diff->diff().lines.size() > 1000);
        // The diff's own scroll bar has a maximum of 0, so the diff never scrolls by itself.
        QTRY_COMPARE(diff->verticalScrollBar()->maximum(), 0);
        // The diff is taller than the viewport, so the pane's scroll bar must have room to move.
        QVERIFY(diff->height() > view.viewport()->height());
        QVERIFY(view.verticalScrollBar()->maximum() > 0);
    }
};

// QTEST_MAIN builds the QApplication the widgets need and runs every private slot.
QTEST_MAIN(TestPayloadDetailView)
#include "tst_payload_detail_view.moc"
