// SPDX-License-Identifier: MIT
#include "core/line_diff.h"

#include <QTest>

using namespace velquist;

namespace {

// "a" unchanged, "+a" added, "-a" removed.
QStringList encoded(const LineDiff &diff)
{
    QStringList out;
    for (const DiffLine &line : diff.lines) {
        // Plain ASCII '+' and '-' are used rather than DiffLine::prefix(), whose removed marker is
        // not ASCII, so expected rows can be written as simple literals.
        switch (line.kind) {
        case DiffLine::Kind::unchanged:
            out << line.text;
            break;
        case DiffLine::Kind::added:
            out << QLatin1Char('+') + line.text;
            break;
        case DiffLine::Kind::removed:
            out << QLatin1Char('-') + line.text;
            break;
        }
    }
    return out;
}

// Makes one line of each character, so "xay" becomes {"x", "a", "y"}; an empty text gives an empty
// list.
QStringList lettered(const char *letters)
{
    QStringList lines;
    for (const char *c = letters; *c; ++c)
        lines << QString(QLatin1Char(*c));
    return lines;
}

} // namespace

// Checks computeDiff on small tables of lines, the line markers, the splitting of input text into
// lines, and what happens when a diff exceeds a size bound.
class TestLineDiff : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Columns hold old lines, new lines and the encoded diff. The "swap" and "reverse" rows fix
    // which line is kept when several equally long common runs exist: for ab against ba, "b" is
    // kept, and "a" is shown removed before it and added after it.
    void table_data()
    {
        QTest::addColumn<QStringList>("oldLines");
        QTest::addColumn<QStringList>("newLines");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("swap") << lettered("ab") << lettered("ba") << QStringList{"-a", "b", "+a"};
        QTest::newRow("replace one") << lettered("a") << lettered("b") << QStringList{"-a", "+b"};
        QTest::newRow("replace middle") << lettered("xay") << lettered("xby") << QStringList{"x", "-a", "+b", "y"};
        QTest::newRow("reverse") << lettered("abc") << lettered("cba") << QStringList{"-a", "-b", "c", "+b", "+a"};
        QTest::newRow("appended") << lettered("ab") << lettered("abcd") << QStringList{"a", "b", "+c", "+d"};
        QTest::newRow("cut") << lettered("abcd") << lettered("ab") << QStringList{"a", "b", "-c", "-d"};
        // A single empty line still counts as a line: it is shown removed as "-" with no text
        // after the marker.
        QTest::newRow("empty against x") << QStringList{""} << QStringList{"x"} << QStringList{"-", "+x"};
        QTest::newRow("case differs") << QStringList{"Key"} << QStringList{"key"} << QStringList{"-Key", "+key"};
        // Equal cells prefer the added line while walking back.
        QTest::newRow("duplicate added") << lettered("a") << lettered("aa") << QStringList{"+a", "a"};
        QTest::newRow("same") << lettered("abc") << lettered("abc") << lettered("abc");
        // Canonically equivalent spellings are the same line; the old text is shown.
        QTest::newRow("canonical equivalence")
            << QStringList{QStringLiteral("caf\u00E9")} << QStringList{QStringLiteral("cafe\u0301")}
            << QStringList{QStringLiteral("caf\u00E9")};
        // Leading whitespace is not trimmed, so " a" and "a" count as different lines.
        QTest::newRow("whitespace kept") << QStringList{" a"} << QStringList{"a"} << QStringList{"- a", "+a"};
    }

    void table()
    {
        QFETCH(QStringList, oldLines);
        QFETCH(QStringList, newLines);
        QFETCH(QStringList, expected);
        const LineDiff diff = computeDiff(oldLines, newLines);
        QCOMPARE(encoded(diff), expected);
        // None of these small inputs may take the coarse path.
        QVERIFY(!diff.isCoarse);
    }

    void markersAndSplitting()
    {
        QCOMPARE((DiffLine{DiffLine::Kind::removed, {}}.prefix().toUtf8()), QByteArray("\xE2\x88\x92"));
        QCOMPARE((DiffLine{DiffLine::Kind::added, {}}.prefix()), QStringLiteral("+"));
        QCOMPARE((DiffLine{DiffLine::Kind::unchanged, {}}.prefix()), QStringLiteral(" "));
        // An empty text gives one empty line, not an empty list, and a trailing line feed leaves a
        // final empty line: "a\n" gives {"a", ""}.
        QCOMPARE(diffInputLines(QString()), QStringList{QString()});
        QCOMPARE(diffInputLines(QStringLiteral("a\n")), (QStringList{"a", ""}));
        QCOMPARE(diffInputLines(QStringLiteral("a\n\nb")), (QStringList{"a", "", "b"}));
    }

    // Beyond the table bound, matching ends are kept and a small changed
    // middle is still compared line by line; only a huge middle is coarse.
    void beyondTheBound()
    {
        // 300 equal head lines, a changed middle (a, b against b, c) and 300 equal tail lines.
        // With a bound of 100, the whole input is far too big for the table, but once the matching
        // ends are kept only a two-line middle is left to compare.
        QStringList oldLines;
        QStringList newLines;
        for (int i = 0; i < 300; ++i) {
            oldLines << QStringLiteral("head %1").arg(i);
            newLines << QStringLiteral("head %1").arg(i);
        }
        oldLines << "a"
                 << "b";
        newLines << "b"
                 << "c";
        for (int i = 0; i < 300; ++i) {
            oldLines << QStringLiteral("tail %1").arg(i);
            newLines << QStringLiteral("tail %1").arg(i);
        }
        const LineDiff exact = computeDiff(oldLines, newLines);
        // The third argument is the table bound; the bounded result must equal the unbounded one
        // line for line.
        const LineDiff bounded = computeDiff(oldLines, newLines, 100);
        QVERIFY(!bounded.isCoarse);
        QCOMPARE(encoded(bounded), encoded(exact));
        // Index 300 is the first line after the 300 head lines; the middle shows "a" removed, "b"
        // kept and "c" added.
        QCOMPARE(encoded(exact).mid(300, 3), (QStringList{"-a", "b", "+c"}));

        // Here 50 different lines on each side lie between one matching first line and one
        // matching last line, so the middle exceeds the bound of 100 and the result is coarse.
        QStringList bigOld;
        QStringList bigNew;
        bigOld << "same";
        bigNew << "same";
        for (int i = 0; i < 50; ++i) {
            bigOld << QStringLiteral("old %1").arg(i);
            bigNew << QStringLiteral("new %1").arg(i);
        }
        bigOld << "end";
        bigNew << "end";
        const LineDiff coarse = computeDiff(bigOld, bigNew, 100);
        QVERIFY(coarse.isCoarse);
        const QStringList lines = encoded(coarse);
        // 1 kept + 50 removed + 50 added + 1 kept = 102 lines. A coarse middle lists every removal
        // before any addition, so removals fill indices 1 to 50 and additions start at 51.
        QCOMPARE(lines.size(), 102);
        QCOMPARE(lines.first(), QStringLiteral("same"));
        QCOMPARE(lines.at(1), QStringLiteral("-old 0"));
        QCOMPARE(lines.at(51), QStringLiteral("+new 0"));
        QCOMPARE(lines.last(), QStringLiteral("end"));
    }
};

QTEST_GUILESS_MAIN(TestLineDiff)
#include "tst_line_diff.moc"
