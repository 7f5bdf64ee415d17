#include "core/character_cut.h"

#include <QRandomGenerator>
#include <QTest>
#include <QTextBoundaryFinder>

using namespace velquist;

namespace {

const QString kFamily = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // one character, 8 units
const QString kGermany = QStringLiteral("\U0001F1E9\U0001F1EA");
const QString kFrance = QStringLiteral("\U0001F1EB\U0001F1F7");
const QString kThumbMedium = QStringLiteral("\U0001F44D\U0001F3FD"); // emoji and skin-tone modifier

// The cuts worked out on the whole text, as a reference for the windowed ones.
QString referenceFirst(const QString &text, qsizetype count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (qsizetype i = 0; i < count && end >= 0; ++i)
        end = finder.toNextBoundary();
    return end < 0 ? text : text.left(end);
}

QString referenceAround(const QString &text, qsizetype from, qsizetype to, qsizetype before, qsizetype after)
{
    // The walk back sees the text up to `from` only, as a match may start inside a character.
    const QString head = text.left(from);
    QTextBoundaryFinder back(QTextBoundaryFinder::Grapheme, head);
    back.setPosition(from);
    qsizetype start = from;
    for (qsizetype i = 0; i < before && start > 0; ++i)
        start = qMax<qsizetype>(back.toPreviousBoundary(), 0);
    QTextBoundaryFinder forth(QTextBoundaryFinder::Grapheme, text);
    forth.setPosition(to);
    qsizetype end = to;
    for (qsizetype i = 0; i < after && end >= 0; ++i)
        end = forth.toNextBoundary();
    return text.mid(start, (end < 0 ? text.size() : end) - start);
}

// Text made of pieces whose grapheme rules look back or ahead: combining
// marks, ZWJ sequences, runs of regional indicators, CR LF, Hangul jamo and
// prepended marks, between plain ASCII. Complex scripts such as Devanagari
// are left out: Qt tailors their clusters over whole script runs, and the
// whole text is no reference there (Qt even splits surrogate pairs in them).
QString mixedText(QRandomGenerator &random, int pieces)
{
    const QStringList kinds{
        QStringLiteral("a"),      QStringLiteral("Zy"),     QStringLiteral(" "),       QStringLiteral("\n"),
        QStringLiteral("\r"),     QStringLiteral("\r\n"),   QStringLiteral("\u0301"),  QStringLiteral("\u200D"),
        QStringLiteral("\u00E9"), QStringLiteral("\u0600"), QStringLiteral("\u1100"),  QStringLiteral("\u1161"),
        QStringLiteral("\u11A8"), QStringLiteral("\U0001F1E9"), QStringLiteral("1\uFE0F\u20E3"),
        kGermany + kFrance,       kFamily,                  kThumbMedium,
    };
    QString text;
    for (int i = 0; i < pieces; ++i)
        text += kinds.at(random.bounded(int(kinds.size())));
    return text;
}

} // namespace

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
        QTest::newRow("flags pair up") << kGermany + kFrance + kGermany << qsizetype(2) << kGermany + kFrance;
        QTest::newRow("CR LF is one character") << "a\r\nb" << qsizetype(2) << "a\r\n";
        QTest::newRow("Hangul jamo make one syllable") << "\u1100\u1161\u11A8x" << qsizetype(1) << "\u1100\u1161\u11A8";
        QTest::newRow("exact length") << "abc" << qsizetype(3) << "abc";
        QTest::newRow("exact boundary before a long character") << "ab" + kFamily << qsizetype(2) << "ab";
        QTest::newRow("count larger than the text") << "ab" + kThumbMedium << qsizetype(10) << "ab" + kThumbMedium;
        QTest::newRow("count larger than the characters, not the units")
            << kFamily + kFamily << qsizetype(3) << kFamily + kFamily;
        QTest::newRow("nothing") << "abc" << qsizetype(0) << "";
        QTest::newRow("empty text") << "" << qsizetype(3) << "";
        // The first window (2 × count + 16 units) ends inside the character.
        QTest::newRow("character longer than the first window")
            << "e" + QString(40, u'\u0301') + "x" << qsizetype(1) << "e" + QString(40, u'\u0301');
        // The first window (30 units) ends between the halves of the skin-tone modifier.
        QTest::newRow("window ends inside a surrogate pair")
            << kFamily.repeated(3) + "aaa" + kThumbMedium + "tail" << qsizetype(7)
            << kFamily.repeated(3) + "aaa" + kThumbMedium;
        QTest::newRow("window ends inside a flag") << kGermany.repeated(10) << qsizetype(3) << kGermany.repeated(3);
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

        QTest::newRow("ASCII") << "0123456789" << qsizetype(4) << qsizetype(5) << qsizetype(2) << qsizetype(2)
                               << "23456";
        QTest::newRow("clamped at both ends") << "abc" << qsizetype(1) << qsizetype(2) << qsizetype(5) << qsizetype(5)
                                              << "abc";
        QTest::newRow("flag before the match stays whole")
            << kGermany + kFrance + "x" << qsizetype(8) << qsizetype(9) << qsizetype(1) << qsizetype(0) << kFrance + "x";
        QTest::newRow("marks after the match stay with their letter")
            << "xe\u0301\u0301y" << qsizetype(0) << qsizetype(1) << qsizetype(0) << qsizetype(1) << "xe\u0301\u0301";
        QTest::newRow("nothing before") << "abcdef" << qsizetype(3) << qsizetype(4) << qsizetype(0) << qsizetype(1)
                                        << "de";

        // Deep in a long text: only windows around the match are analysed.
        const QString prefix = QString(100000, u'a');
        const QString deep = prefix + kGermany + kFrance + "needle" + kFamily + "tail";
        const qsizetype at = deep.indexOf("needle");
        QTest::newRow("deep in a long text") << deep << at << at + 6 << qsizetype(2) << qsizetype(1)
                                             << kGermany + kFrance + "needle" + kFamily;
        // A run of flags with no ASCII in it: the window's start has to leave the run.
        const QString flags = prefix + "b" + (kGermany + kFrance).repeated(30) + "needle";
        const qsizetype flagsAt = flags.indexOf("needle");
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

    // The windowed cuts agree with cuts worked out on the whole text, at
    // every position of texts whose grapheme rules reach across windows.
    void windowsAgreeWithTheWholeText()
    {
        QRandomGenerator random(20240611);
        for (int round = 0; round < 40; ++round) {
            const QString text = mixedText(random, 90);
            for (qsizetype count = 0; count <= text.size(); ++count) {
                QCOMPARE(velquist::firstCharacters(text, count), referenceFirst(text, count));
            }
            for (qsizetype from = 0; from <= text.size(); ++from) {
                for (const auto &[length, before, after] :
                     {std::tuple<qsizetype, qsizetype, qsizetype>{0, 1, 1}, {1, 2, 3}, {3, 6, 5}}) {
                    const qsizetype to = qMin(text.size(), from + length);
                    QCOMPARE(velquist::charactersAround(text, from, to, before, after),
                             referenceAround(text, from, to, before, after));
                }
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestCharacterCut)
#include "tst_character_cut.moc"
