// SPDX-License-Identifier: MIT
#include "views/replay/replay_view.h"

#include "core/json_format.h"
#include "support/local_http_service.h"
#include "support/views_fixture.h"
#include "views/common/busy_indicator.h"
#include "views/replay/code_text_editor.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace velquist;
using namespace velquist::testing;

// Qt Test runs each private slot as a test function, and a slot ending in _data supplies the rows
// that the slot of the same name fetches with QFETCH.
class TestReplayView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // What a send stores: JSON objects and arrays compacted with every value
    // kept, anything else as typed.
    void storedBody_data()
    {
        // "edited" is the text as it stands in the editor and "stored" is what
        // ReplayView::bodyToStore must return for it.
        QTest::addColumn<QString>("edited");
        QTest::addColumn<QString>("stored");
        // 12345678901234567890 is above the largest signed 64-bit integer, and 9007199254740993 is
        // 2^53 + 1, which a double rounds to 9007199254740992, so an exact match shows the digits
        // are copied as written rather than parsed into numbers.
        QTest::newRow("pretty object") << "{\n  \"a\" : 12345678901234567890,\n  \"b\" : 9007199254740993\n}"
                                       << R"({"a":12345678901234567890,"b":9007199254740993})";
        // The trailing zero of 1.50 and the exponent form 2E-7 survive, and only the whitespace
        // between tokens goes.
        QTest::newRow("decimals and exponents") << "[ 1.50, 2E-7 ]"
                                                << "[1.50,2E-7]";
        QTest::newRow("bare string") << "\"word\""
                                     << "\"word\"";
        QTest::newRow("number") << "42"
                                << "42";
        // Text that does not parse as JSON is returned exactly as typed, spaces included.
        QTest::newRow("not JSON") << "{ broken"
                                  << "{ broken";
        // The leading U+FEFF stays in front of the compacted object, and the one inside the string
        // value stays too.
        QTest::newRow("byte order mark") << QStringLiteral("\uFEFF{ \"a\" : \"\uFEFF\" }")
                                         << QStringLiteral("\uFEFF{\"a\":\"\uFEFF\"}");
    }

    void storedBody()
    {
        QFETCH(QString, edited);
        QFETCH(QString, stored);
        // bodyToStore is called on the class, so no sheet or database is needed for these rows.
        QCOMPARE(ReplayView::bodyToStore(edited), stored);
    }

    // An unedited send of a pretty body stores the compact form, detects the
    // event type from the new body, forwards it and stores the result.
    void sendStoresForwardsAndCloses()
    {
        ViewsFixture fixture;
        LocalHttpService service;
        // The 200 ms delay keeps the request in flight long enough for the checks made while
        // sending.
        service.setResponse(
            CannedResponse::reply(200, "ok").withHeader("X-Reply", "1").withDelay(std::chrono::milliseconds(200)));
        // Forwarding is off: the sheet needs only a local URL.
        const WebhookApp app = fixture.addApp(QStringLiteral("a"), service.url().toString(), false);
        const Payload original =
            fixture.add(*app.id, at(1), QStringLiteral(R"({"type":"order.created","id":12345678901234567890})"),
                        QStringLiteral("order.created"));
        // Starting from the pretty-printed body means the sheet opens with exactly this text, and
        // only the event type is then changed.
        QString edited = prettyPrintedJSON(original.body);
        edited.replace(QStringLiteral("order.created"), QStringLiteral("order.paid"));

        // The last argument is the text the editor starts with.
        ReplayView sheet(*fixture.appState, fixture.services(), original, app, prettyPrintedJSON(original.body));
        QVERIFY(sheet.sendButton()->isEnabled());
        sheet.editor()->setPlainText(edited); // as if typed
        QCOMPARE(sheet.editedBody(), edited);
        sheet.show();
        QSignalSpy finished(&sheet, &ReplayView::sendFinished);
        // The click starts an asynchronous send, so the sheet is still open and sending on the
        // next line.
        sheet.sendButton()->click();
        QVERIFY(sheet.isSending());
        QVERIFY(!sheet.sendButton()->isEnabled());
        // Only the spinner shows in the button while sending.
        QCOMPARE(sheet.sendButton()->text(), QString());
        QVERIFY(sheet.sendIndicator()->isVisible());
        QVERIFY(sheet.cancelButton()->isEnabled());
        // Waits up to 10 s for sendFinished; by then the button has its label back and the sheet
        // has hidden itself.
        QVERIFY(finished.wait(10000));
        QVERIFY(!sheet.isSending());
        QCOMPARE(sheet.sendButton()->text(), QStringLiteral("Send"));
        QVERIFY(sheet.sendIndicator()->isHidden());
        QVERIFY(!sheet.isVisible());

        // replayChain holds the original followed by its replays, so a size of 2 means exactly one
        // replay was stored.
        const QList<Payload> chain = fixture.database->replayChain(*original.id);
        QCOMPARE(chain.size(), 2);
        const Payload replay = chain.last();
        QCOMPARE(replay.parentId, original.id);
        // Whitespace is gone and the keys read "id" then "type", the order of the edited text
        // rather than the original body's.
        QCOMPARE(replay.body, QStringLiteral(R"({"id":12345678901234567890,"type":"order.paid"})"));
        // The event type comes from the edited body, not from the original payload's
        // "order.created".
        QCOMPARE(replay.eventType, std::optional<QString>("order.paid"));
        QCOMPARE(replay.forwardStatus, std::optional<qint64>(200));
        QCOMPARE(replay.forwardResponseBody, std::optional<QString>("ok"));
        QCOMPARE(replay.parsedForwardResponseHeaders().value("X-Reply"), QStringLiteral("1"));
        // The bytes the service received match the stored body, so the compact form is also what
        // is forwarded.
        QCOMPARE(service.requests().first().body, replay.body.toUtf8());
    }

    void sendNeedsALocalUrl()
    {
        ViewsFixture fixture;
        // The app has an empty URL with forwarding on, so there is nowhere to send.
        const WebhookApp app = fixture.addApp(QStringLiteral("a"), {}, true);
        const Payload original = fixture.add(*app.id, at(1), QStringLiteral("x"));
        ReplayView sheet(*fixture.appState, fixture.services(), original, app, original.body);
        QVERIFY(!sheet.sendButton()->isEnabled());
        // Calling send() directly, bypassing the disabled button, must still store nothing.
        sheet.send();
        // Size 1 is the original alone: no replay row was written.
        QCOMPARE(fixture.database->replayChain(*original.id).size(), 1);
    }

    void editorFollowsEditsAndKeepsEqualText()
    {
        CodeTextEditor editor;
        QSignalSpy changed(&editor, &CodeTextEditor::textChanged);
        editor.setText(QStringLiteral("{\"a\": \"--\"}"));
        // setText emits textChanged exactly once for a whole new text.
        QCOMPARE(changed.size(), 1);
        editor.moveCursor(QTextCursor::End);
        // Typing a quote and dashes after the text must reach it unchanged, with no inserted pair
        // or replaced characters.
        QTest::keyClicks(&editor, QStringLiteral("\"--"));
        QCOMPARE(editor.text(), QStringLiteral("{\"a\": \"--\"}\"--"));
        const int undoSteps = editor.document()->availableUndoSteps();
        // Setting text equal to the current text must leave the undo history and the content
        // untouched.
        editor.setText(editor.text());
        QCOMPARE(editor.document()->availableUndoSteps(), undoSteps);
        QVERIFY(!editor.document()->isEmpty());
    }
};

QTEST_MAIN(TestReplayView)
#include "tst_replay_view.moc"
