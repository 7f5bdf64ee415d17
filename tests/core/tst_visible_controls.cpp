// SPDX-License-Identifier: MIT
#include "core/visible_controls.h"

#include <QTest>

using namespace velquist;

class TestVisibleControls : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The rows cover U+202A–U+202E, the isolates U+2066–U+2069, the marks U+200E, U+200F and
    // U+061C, C0 controls, DEL and C1 controls U+0080–U+009F.
    void escapesControls_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");

        QTest::newRow("plain") << "push"
                               << "push";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("letters of other scripts stay")
            << QStringLiteral("\u05E9\u05DC\u05D5\u05DD caf\u00E9 \U0001F600")
            << QStringLiteral("\u05E9\u05DC\u05D5\u05DD caf\u00E9 \U0001F600");
        // "&amp;" passes through unchanged, so only the override is rewritten and no HTML escaping
        // happens.
        QTest::newRow("right-to-left override")
            << QStringLiteral("&amp;\u202Eevil") << QStringLiteral("&amp;\\u202Eevil");
        QTest::newRow("every embedding and override")
            << QStringLiteral("\u202A\u202B\u202C\u202D\u202E") << "\\u202A\\u202B\\u202C\\u202D\\u202E";
        QTest::newRow("isolates") << QStringLiteral("a\u2066b\u2067c\u2068d\u2069")
                                  << "a\\u2066b\\u2067c\\u2068d\\u2069";
        QTest::newRow("marks") << QStringLiteral("\u200E\u200F\u061C") << "\\u200E\\u200F\\u061C";
        QTest::newRow("escape and newline") << QStringLiteral("\u001B[31mred\n") << "\\u001B[31mred\\u000A";
        QTest::newRow("nul, tab, delete") << QString(QChar(0)) + QStringLiteral("\t\u007F") << "\\u0000\\u0009\\u007F";
        QTest::newRow("C1 controls") << QStringLiteral("\u0080x\u009B\u009F") << "\\u0080x\\u009B\\u009F";
        // Neighbours of the ranges are ordinary text.
        QTest::newRow("neighbours stay") << QStringLiteral(" ~\u00A0\u200D\u2029\u2070\u0600")
                                         << QStringLiteral(" ~\u00A0\u200D\u2029\u2070\u0600");
    }

    void escapesControls()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(withVisibleControls(text), shown);
    }

    // Text that needs nothing is handed back without a copy.
    void plainTextIsShared()
    {
        const QString text = QStringLiteral("invoice.paid");
        // Equal constData pointers hold only when the returned QString shares the input's buffer
        // rather than holding a fresh copy.
        QCOMPARE(withVisibleControls(text).constData(), text.constData());
    }
};

// No application object is created, because only a plain function on strings is tested.
QTEST_APPLESS_MAIN(TestVisibleControls)
#include "tst_visible_controls.moc"
