// SPDX-License-Identifier: MIT
#include "core/character_cut.h"

#include <QFile>
#include <QTest>

#include <array>

using namespace velquist;

namespace {

const QString kFamily = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // one character, 8 units
// Two regional indicators that together make one flag; each is a surrogate pair, so the flag takes
// 4 UTF-16 units.
const QString kGermany = QStringLiteral("\U0001F1E9\U0001F1EA");
const QString kFrance = QStringLiteral("\U0001F1EB\U0001F1F7");
const QString kThumbMedium = QStringLiteral("\U0001F44D\U0001F3FD"); // emoji and skin-tone modifier

// Unicode's own test cases for extended grapheme clusters, shipped by
// Debian's unicode-data package: each line lists code points with "÷"
// (boundary) or "×" (none) between them.
const QString kGraphemeBreakTest = QStringLiteral("/usr/share/unicode/auxiliary/GraphemeBreakTest.txt");

// One test line from the Unicode data: its text, where each character ends, and the line itself.
struct BreakCase
{
    QString text;
    QList<qsizetype> boundaries; // UTF-16 positions, the end included, the start not
    // The trimmed source line, comment included, printed as the failure message when a check on
    // this case fails.
    QString line;
};

// Reads from the file's current position to its end and keeps only the lines that hold a rule;
// tokens are hex code points or the ÷ and × marks between them.
QList<BreakCase> readBreakCases(QFile &file)
{
    QList<BreakCase> cases;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine());
        // Everything after the first '#' is commentary in the data file, so only the part before
        // it is parsed.
        const QString rule = line.section(u'#', 0, 0).trimmed();
        if (rule.isEmpty())
            continue;
        BreakCase item;
        item.line = line.trimmed();
        const QStringList tokens = rule.split(u' ', Qt::SkipEmptyParts);
        for (const QString &token : tokens) {
            // A ÷ before any code point is skipped, since the start is not counted; each later ÷
            // records the text's UTF-16 length so far, e.g. "÷ 0020 × 0308 ÷" gives a 2-unit text
            // with boundaries {2}.
            if (token == u"\u00f7") {
                if (!item.text.isEmpty())
                    item.boundaries.append(item.text.size());
            } else if (token != u"\u00d7") {
                // Each token is a hex code point; fromUcs4 turns it into one UTF-16 unit, or two
                // for a code point beyond U+FFFF.
                item.text += QString::fromUcs4(std::array<char32_t, 1>{char32_t(token.toUInt(nullptr, 16))}.data(), 1);
            }
        }
        cases.append(item);
    }
    return cases;
}

} // namespace

// Checks that firstCharacters and charactersAround count extended grapheme clusters rather than
// UTF-16 units or code points.
class TestCharacterCut : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstCharacters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("count");
        QTest::addColumn<QString>("expected");

        QTest::newRow("ASCII") << "hello world" << qsizetype(5) << "hello";
        QTest::newRow("combining marks stay with their letter")
            << "e\u0301e\u0301e\u0301" << qsizetype(2) << "e\u0301e\u0301";
        QTest::newRow("emoji ZWJ sequence is one character") << kFamily + "ab" << qsizetype(1) << kFamily;
        QTest::newRow("skin tone stays with its emoji") << kThumbMedium + kThumbMedium << qsizetype(1) << kThumbMedium;
        // Regional indicators pair from the start of their run, so a count of 2 takes the first
        // two flags, 8 units.
        QTest::newRow("flags pair up") << kGermany + kFrance + kGermany << qsizetype(2) << kGermany + kFrance;
        // CR LF counts as one character, so a count of 2 takes "a" and the whole pair.
        QTest::newRow("CR LF is one character") << "a\r\nb" << qsizetype(2) << "a\r\n";
        QTest::newRow("Hangul jamo make one syllable") << "\u1100\u1161\u11A8x" << qsizetype(1) << "\u1100\u1161\u11A8";
        QTest::newRow("exact length") << "abc" << qsizetype(3) << "abc";
        // The second character ends at unit 2, right where the 8-unit family begins, so none of it
        // is taken.
        QTest::newRow("exact boundary before a long character") << "ab" + kFamily << qsizetype(2) << "ab";
        QTest::newRow("count larger than the text") << "ab" + kThumbMedium << qsizetype(10) << "ab" + kThumbMedium;
        // 3 exceeds the 2 characters though not the 16 units, so the whole text comes back.
        QTest::newRow("count larger than the characters, not the units")
            << kFamily + kFamily << qsizetype(3) << kFamily + kFamily;
        QTest::newRow("nothing") << "abc" << qsizetype(0) << "";
        // The cut cannot stop after "abc", because U+0301 joins the c.
        QTest::newRow("mark right after an ASCII run") << "abc\u0301d" << qsizetype(3) << "abc\u0301";
        QTest::newRow("CR LF right after an ASCII run") << "ab\r\nc" << qsizetype(3) << "ab\r\n";
        QTest::newRow("flag after another emoji")
            << QStringLiteral("\U0001F600") + kGermany + "x" << qsizetype(2) << QStringLiteral("\U0001F600") + kGermany;
        QTest::newRow("empty text") << "" << qsizetype(3) << "";
        // One character can be any length: "e" and its 40 marks make a single character of 41
        // units.
        QTest::newRow("long character") << "e" + QString(40, u'\u0301') + "x" << qsizetype(1)
                                        << "e" + QString(40, u'\u0301');
        // Three families (24 units), "aaa" and the 4-unit thumb make 7 characters that end at unit
        // 31, right after the modifier's low surrogate.
        QTest::newRow("cut right after a surrogate pair") << kFamily.repeated(3) + "aaa" + kThumbMedium + "tail"
                                                          << qsizetype(7) << kFamily.repeated(3) + "aaa" + kThumbMedium;
        // Three flags are 12 units; the cut falls between two pairs, never inside one.
        QTest::newRow("run of flags") << kGermany.repeated(10) << qsizetype(3) << kGermany.repeated(3);
    }

    // A letter of a complex script before an emoji: each is one character,
    // and the cut never splits the emoji's surrogate pair.
    void complexScriptBeforeEmoji_data()
    {
        QTest::addColumn<QString>("letter");
        QTest::newRow("Thai") << QStringLiteral("\u0e01");
        QTest::newRow("Devanagari") << QStringLiteral("\u0915");
        QTest::newRow("Myanmar") << QStringLiteral("\u1000");
        QTest::newRow("Khmer") << QStringLiteral("\u1780");
        QTest::newRow("Tibetan") << QStringLiteral("\u0f40");
    }

    void complexScriptBeforeEmoji()
    {
        QFETCH(QString, letter);
        const QString grin = QStringLiteral("\U0001F600");
        // The letter and the emoji are two characters, so a count of 2 stops before "x".
        QCOMPARE(velquist::firstCharacters(letter + grin + "x", 2), letter + grin);
        QCOMPARE(velquist::firstCharacters(letter + grin, 2).toUtf8(), (letter + grin).toUtf8());
        QCOMPARE(velquist::firstCharacters(letter + letter + grin + grin, 3), letter + letter + grin);
        // The 50 letters take units 0 to 49 and the emoji 50 and 51; a zero-length match at 52
        // with one character before returns the emoji alone.
        QCOMPARE(velquist::charactersAround(letter.repeated(50) + grin + "x", 52, 52, 1, 0), grin);
    }

    void firstCharacters()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, count);
        QTEST(velquist::firstCharacters(text, count), "expected");
    }

    void charactersAround_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("from");
        QTest::addColumn<qsizetype>("to");
        QTest::addColumn<qsizetype>("before");
        QTest::addColumn<qsizetype>("after");
        QTest::addColumn<QString>("expected");

        // The match "4" is widened by two characters on each side: "23" before and "56" after.
        QTest::newRow("ASCII") << "0123456789" << qsizetype(4) << qsizetype(5) << qsizetype(2) << qsizetype(2)
                               << "23456";
        // Asking for more characters than exist stops at the text's start and end.
        QTest::newRow("clamped at both ends")
            << "abc" << qsizetype(1) << qsizetype(2) << qsizetype(5) << qsizetype(5) << "abc";
        // The flags take units 0 to 7 and "x" sits at 8; the one character before the match is the
        // whole 4-unit France flag, not half a flag.
        QTest::newRow("flag before the match stays whole") << kGermany + kFrance + "x" << qsizetype(8) << qsizetype(9)
                                                           << qsizetype(1) << qsizetype(0) << kFrance + "x";
        // The one character after "x" is "e" together with both of its marks.
        QTest::newRow("marks after the match stay with their letter")
            << "xe\u0301\u0301y" << qsizetype(0) << qsizetype(1) << qsizetype(0) << qsizetype(1) << "xe\u0301\u0301";
        // With nothing before and one after, the match "d" at 3 grows only to "de".
        QTest::newRow("nothing before") << "abcdef" << qsizetype(3) << qsizetype(4) << qsizetype(0) << qsizetype(1)
                                        << "de";

        // Deep in a long text.
        const QString prefix = QString(100000, u'a');
        const QString deep = prefix + kGermany + kFrance + "needle" + kFamily + "tail";
        const qsizetype at = deep.indexOf("needle");
        // Two characters before are the two flags and one after is the 8-unit family, 100000 units
        // in.
        QTest::newRow("deep in a long text")
            << deep << at << at + 6 << qsizetype(2) << qsizetype(1) << kGermany + kFrance + "needle" + kFamily;
        // Flags pair up counted from the start of their run, far before the match.
        const QString flags = prefix + "b" + (kGermany + kFrance).repeated(30) + "needle";
        const qsizetype flagsAt = flags.indexOf("needle");
        // The run holds 60 indicators starting right after "b", so the three flags before the
        // match are France, Germany, France.
        QTest::newRow("after a long run of flags") << flags << flagsAt << flagsAt + 6 << qsizetype(3) << qsizetype(0)
                                                   << kFrance + kGermany + kFrance + "needle";
    }

    void charactersAround()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, from);
        QFETCH(qsizetype, to);
        QFETCH(qsizetype, before);
        QFETCH(qsizetype, after);
        QTEST(velquist::charactersAround(text, from, to, before, after), "expected");
    }

    // Every cut agrees with Unicode's test data: the first k characters for
    // every k, and one character before and after every boundary inside.
    void agreesWithUnicodeGraphemeBreakTest()
    {
        // The data file path is fixed; when it cannot be opened, the failure message says what to
        // install.
        QFile file(kGraphemeBreakTest);
        QVERIFY2(file.open(QIODevice::ReadOnly),
                 qPrintable(kGraphemeBreakTest + " is missing: install unicode-data (scripts/setup.sh)"));
        const QList<BreakCase> cases = readBreakCases(file);
        // A missing or truncated data file would leave the loop checking little or nothing, so a
        // minimum number of cases is required.
        QVERIFY(cases.size() > 500);
        for (const BreakCase &item : cases) {
            const QList<qsizetype> &ends = item.boundaries;
            for (qsizetype k = 0; k < ends.size(); ++k) {
                // ends[k] is where character k+1 ends, so the first k+1 characters are exactly the
                // text up to it.
                QVERIFY2(velquist::firstCharacters(item.text, k + 1) == item.text.left(ends[k]), qPrintable(item.line));
                // Where character k+1 starts: the text's start for the first one, otherwise the
                // previous boundary.
                const qsizetype start = k == 0 ? 0 : ends[k - 1];
                // A zero-length match at the start of a character, widened by one character after,
                // must give exactly that character.
                QVERIFY2(velquist::charactersAround(item.text, start, start, 0, 1)
                             == item.text.mid(start, ends[k] - start),
                         qPrintable(item.line));
                // The same character must come back when the zero-length match sits at its end and
                // is widened by one character before.
                QVERIFY2(velquist::charactersAround(item.text, ends[k], ends[k], 1, 0)
                             == item.text.mid(start, ends[k] - start),
                         qPrintable(item.line));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestCharacterCut)
#include "tst_character_cut.moc"
