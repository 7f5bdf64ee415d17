// SPDX-License-Identifier: MIT
#include "views/common/card_section.h"
#include "views/common/copy_button.h"
#include "views/common/palette.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <optional>

using namespace velquist;
using namespace std::chrono_literals;

// Covers the copy button's confirmation cycle, the section header's plain-text title and the
// card's padding.
class TestSharedViews : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void copyPutsTextOnClipboardAndConfirms_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("url") << "http://localhost:8747/my-app";
        // An empty string must still be copied, replacing whatever the clipboard held.
        QTest::newRow("empty") << "";
        QTest::newRow("multi-line unicode") << "{\n  \"name\": \"Café ✓\"\n}";
    }

    void copyPutsTextOnClipboardAndConfirms()
    {
        QFETCH(QString, text);
        // Seeding the clipboard with other text means the empty row can only pass if the click
        // really wrote to it.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        CopyButton button(text, QStringLiteral("Copy Local Listen URL"));
        button.show();
        QCOMPARE(button.toolTip(), QStringLiteral("Copy Local Listen URL"));
        QCOMPARE(button.symbol(), QStringLiteral("doc.on.doc"));
        // Before a click the button shows the copy symbol in the secondary colour; after it, a
        // green checkmark.
        QCOMPARE(button.symbolColor(), ForegroundStyle::secondary());

        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), text);
        QVERIFY(button.isCopied());
        QCOMPARE(button.symbol(), QStringLiteral("checkmark"));
        QCOMPARE(button.symbolColor(), Palette::green());

        // The confirmation clears by itself; 3 s leaves slack over the reset delay.
        QTRY_VERIFY_WITH_TIMEOUT(!button.isCopied(), 3000);
        QCOMPARE(button.symbol(), QStringLiteral("doc.on.doc"));
    }

    // Each click has its own reset: the checkmark goes 1.2 s after the first
    // of two clicks, while the clipboard keeps the second click's text. The
    // clicks are 0.6 s apart (a timer of the event loop), which leaves room
    // for a busy machine.
    void secondClickDoesNotExtendTheConfirmation()
    {
        CopyButton button(QStringLiteral("first"), QStringLiteral("Copy"));
        // The spy counts every copiedChanged, both on and off.
        QSignalSpy copied(&button, &CopyButton::copiedChanged);
        QElapsedTimer clock;
        clock.start();
        button.click();
        // The second click, 0.6 s later, from the event loop.
        std::optional<int> changesAtSecondClick;
        // Tying the timer to the button means the lambda runs only while the button exists.
        QTimer::singleShot(600, &button, [&] {
            QVERIFY(button.isCopied());
            button.setCopyText(QStringLiteral("second"));
            button.click();
            // Records the change count right after the second click, while the confirmation is
            // still on.
            changesAtSecondClick = int(copied.count());
        });
        // QTRY_VERIFY keeps the event loop running, which both fires the second click and lets the
        // reset happen.
        QTRY_VERIFY_WITH_TIMEOUT(changesAtSecondClick && !button.isCopied(), 3000);
        const qint64 elapsed = clock.elapsed();
        // A reset 1.2 s after the first click lands between 1200 and 1800 ms; a reset restarted by
        // the second click would land near 1800 ms.
        QVERIFY2(elapsed >= 1200 && elapsed < 1800, qPrintable(QString::number(elapsed)));
        // One change at the second click means that click did not switch the confirmation off and
        // on again.
        QCOMPARE(changesAtSecondClick, std::optional<int>(1)); // still confirmed, no second change
        // Two changes in all: on at the first click and off at its reset.
        QCOMPARE(copied.count(), 2);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("second"));
    }

    void sectionHeaderShowsTitleVerbatim()
    {
        // The percent signs, the HTML tags, %1 and %@ must all be shown literally, not formatted
        // or rendered.
        const QString title = QStringLiteral("100% <b>raw</b> %1 %@");
        SectionHeader header(title);
        QCOMPARE(header.text(), title);
        QCOMPARE(header.textFormat(), Qt::PlainText);
        QCOMPARE(header.font().weight(), QFont::DemiBold);
    }

    void cardSpansTheWidthWithPaddedContent()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        // Zero margins make the card as wide as the 400 px window.
        layout->setContentsMargins(0, 0, 0, 0);
        auto *content = new QLabel(QStringLiteral("Narrow"));
        auto *card = CardSection::wrapping(content);
        layout->addWidget(card);
        window.resize(400, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(card->width(), 400);
        // The content sits kPadding in from the card's top and left edges.
        QCOMPARE(content->geometry().topLeft(), QPoint(CardSection::kPadding, CardSection::kPadding));
        // The card's preferred height is the content's plus kPadding above and below.
        QCOMPARE(card->sizeHint().height(), content->sizeHint().height() + 2 * CardSection::kPadding);
    }
};

QTEST_MAIN(TestSharedViews)
#include "tst_shared_views.moc"
