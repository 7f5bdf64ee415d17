// SPDX-License-Identifier: MIT
#include "core/json_highlight.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

using namespace velquist;

namespace {

// One letter per character: . plain, k key, s string, n number, b boolean, 0 null.
QString roleMap(qsizetype size, const QList<JsonRoleRange> &ranges)
{
    QString map(size, QLatin1Char('.'));
    for (const JsonRoleRange &range : ranges) {
        const QChar letter = QStringLiteral(".ksnb0").at(int(range.role));
        for (qsizetype i = range.start; i < range.start + range.length; ++i)
            map[i] = letter;
    }
    return map;
}

QString roleMap(const QString &text)
{
    return roleMap(text.size(), highlightJSON(text));
}

// The five patterns the highlighter's results are defined by, run the way a
// regular expression engine runs them; right on short texts.
QString patternRoleMap(const QString &text)
{
    const auto options = QRegularExpression::UseUnicodePropertiesOption;
    const QRegularExpression key(QStringLiteral("\"[^\"\\\\]*(?:\\\\.[^\"\\\\]*)*\"\\s*:"), options);
    const QRegularExpression string(QStringLiteral("\"[^\"\\\\]*(?:\\\\.[^\"\\\\]*)*\""), options);
    const QRegularExpression number(
        QStringLiteral("(?<=[\\s,\\[\\{:])(-?\\d+\\.?\\d*(?:[eE][+-]?\\d+)?)(?=[\\s,\\]\\}])"), options);
    const QRegularExpression boolean(QStringLiteral(R"(\b(true|false)\b)"), options);
    const QRegularExpression null(QStringLiteral(R"(\bnull\b)"), options);
    QString map(text.size(), QLatin1Char('.'));
    auto paint = [&](const QRegularExpressionMatch &match, qsizetype length, char letter) {
        for (qsizetype i = match.capturedStart(); i < match.capturedStart() + length; ++i)
            map[i] = QLatin1Char(letter);
    };
    QSet<qsizetype> keyStarts;
    for (auto it = key.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        keyStarts.insert(match.capturedStart());
        paint(match, match.capturedLength() - 1, 'k');
    }
    for (auto it = string.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        if (!keyStarts.contains(match.capturedStart()))
            paint(match, match.capturedLength(), 's');
    }
    for (const auto &[pattern, letter] : {std::pair{&number, 'n'}, {&boolean, 'b'}, {&null, '0'}}) {
        for (auto it = pattern->globalMatch(text); it.hasNext();) {
            const auto match = it.next();
            paint(match, match.capturedLength(), letter);
        }
    }
    return map;
}

} // namespace

class TestJsonHighlight : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void passes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("roles");

        QTest::newRow("key without colon") << R"({"a" : 1})"
                                           << R"(.kkkk..n.)";
        QTest::newRow("string value") << R"({"a":"b"})"
                                      << R"(.kkk.sss.)";
        QTest::newRow("escaped quote") << "[\"a\\\"b\"]"
                                       << R"(.ssssss.)";
        QTest::newRow("value followed by colon is a key") << R"(["x": 1])"
                                                          << R"(.kkk..n.)";
        QTest::newRow("number at the end stays plain") << "[1, 2"
                                                       << ".n...";
        QTest::newRow("number before newline") << "[1, 2\n"
                                               << ".n..n.";
        QTest::newRow("number forms") << "[-1.5e+3,0]"
                                      << ".nnnnnnn.n.";
        QTest::newRow("true inside a string") << R"(["it is true"])"
                                              << R"(.sssssssbbbbs.)";
        QTest::newRow("booleans and null") << "[true,false,null]"
                                           << ".bbbb.bbbbb.0000.";
        QTest::newRow("whole words only") << "[nullx, untrue]"
                                          << "...............";
        // A backslash before a line feed escapes nothing: no string starts at
        // that quote, and the next one starts at the next quote.
        QTest::newRow("escaped line feed") << "[\"a\\\nb\", \"c\"]"
                                           << "......ssss...";
        // Not followed by a colon, a string's closing quote may open a key.
        QTest::newRow("key opened by a closing quote") << "{\"a\\\n\": \"b\" : 1}"
                                                       << ".....sssskkk..n.";
        QTest::newRow("not JSON") << "a=1 & b"
                                  << ".......";
        // Digits, spaces and letters beyond ASCII count as such.
        QTest::newRow("arabic-indic digit") << QStringLiteral("[1,\u0663]") << ".n.n.";
        QTest::newRow("no-break spaces") << QStringLiteral("[\u00a012\u00a0]") << "..nn..";
        QTest::newRow("letter before a keyword") << QStringLiteral("[\u00e9true, \u00e9null]") << "..............";
    }

    void passes()
    {
        QFETCH(QString, text);
        QFETCH(QString, roles);
        QCOMPARE(roleMap(text), roles);
    }

    // Texts made of the characters the patterns care about, in every order
    // the generator comes up with: the scan colours exactly what the five
    // patterns do (keys that a string's closing quote starts, escaped line
    // feeds, numbers between Unicode spaces, surrogate-pair digits, ...).
    void sameResultsAsThePatterns()
    {
        const QList<QString> alphabet{
            QStringLiteral("\""),     QStringLiteral("\\"),     QStringLiteral(":"),          QStringLiteral(","),
            QStringLiteral("["),      QStringLiteral("]"),      QStringLiteral("{"),          QStringLiteral("}"),
            QStringLiteral(" "),      QStringLiteral("\n"),     QStringLiteral("\r"),         QStringLiteral("\t"),
            QStringLiteral("true"),   QStringLiteral("false"),  QStringLiteral("null"),       QStringLiteral("nul"),
            QStringLiteral("1"),      QStringLiteral("0"),      QStringLiteral("-"),          QStringLiteral("+"),
            QStringLiteral("."),      QStringLiteral("e"),      QStringLiteral("E"),          QStringLiteral("x"),
            QStringLiteral("_"),      QStringLiteral("\u00a0"), QStringLiteral("\u0663"),     QStringLiteral("\u00e9"),
            QStringLiteral("\u2028"), QStringLiteral("\u0301"), QStringLiteral("\U0001D7CE"),
        };
        QRandomGenerator random(23);
        for (int round = 0; round < 4000; ++round) {
            QString text;
            const int pieces = int(random.bounded(30));
            for (int i = 0; i < pieces; ++i)
                text += alphabet[random.bounded(alphabet.size())];
            QCOMPARE(roleMap(text), patternRoleMap(text));
        }
    }

    // Past a regular expression engine's limits: the whole string is one
    // string, and what follows it is coloured.
    void longStringsOfEscapesAndDeepNesting()
    {
        const QString escapes =
            QStringLiteral("{\"a\":\"") + QStringLiteral("\\\"").repeated(50000) + QStringLiteral("\",\"b\":true}");
        const QList<JsonRoleRange> ranges = highlightJSON(escapes);
        QCOMPARE(ranges.size(), 4);
        QCOMPARE(ranges[1], (JsonRoleRange{5, 100002, JsonRole::string}));
        QCOMPARE(ranges[2], (JsonRoleRange{100008, 3, JsonRole::key}));
        QCOMPARE(ranges[3], (JsonRoleRange{100012, 4, JsonRole::boolean}));

        constexpr qsizetype depth = 100000;
        const QString nested =
            QStringLiteral("[").repeated(depth) + QStringLiteral("1, \"x\"") + QStringLiteral("]").repeated(depth);
        QCOMPARE(highlightJSON(nested),
                 (QList<JsonRoleRange>{{depth, 1, JsonRole::number}, {depth + 3, 3, JsonRole::string}}));
    }

    // Colours land on the same characters in a text document made of the
    // text, whatever its line ends.
    void documentRangesMatchTheDocument_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("CRLF") << QStringLiteral(
            "{\r\n  \"a\" : 1,\r\n  \"b\" : \"x\\r\\ny\",\r\n  \"c\" : true\r\n}\r\n");
        QTest::newRow("CR") << QStringLiteral("{\r\"a\":null,\r\"b\":[1,\r2]\r}");
        QTest::newRow("LS and PS") << QStringLiteral("{\"a\":\"x\u2028y\",\u2029\"b\":false,\u2028\"c\":-1.5e3\n}");
        QTest::newRow("mixed, breaks inside a string")
            << QStringLiteral("[\"one\r\ntwo\rthree\nfour\u2029five\", 7\r\n, null]\r\n\r\n");
        QTest::newRow("no break") << QStringLiteral(R"({"a":[true,false]})");
    }

    void documentRangesMatchTheDocument()
    {
        QFETCH(QString, text);
        QTextDocument document;
        document.setPlainText(text);

        // The blocks are the document's.
        const QList<TextLine> lines = documentLines(text);
        QCOMPARE(lines.size(), document.blockCount());
        QTextBlock block = document.begin();
        for (const TextLine &line : lines) {
            QCOMPARE(block.text(), text.sliced(line.start, line.length));
            QCOMPARE(documentPosition(text, line.start), block.position());
            block = block.next();
        }

        // Every coloured character of the text is at its mapped position.
        const QList<JsonRoleRange> ranges = highlightJSON(text);
        QVERIFY(!ranges.isEmpty());
        const QList<JsonRoleRange> mapped = documentRanges(text, ranges);
        QCOMPARE(mapped.size(), ranges.size());
        const QString documentText = document.toRawText();
        for (qsizetype r = 0; r < ranges.size(); ++r) {
            QCOMPARE(mapped[r].role, ranges[r].role);
            QString expected;
            for (qsizetype i = ranges[r].start; i < ranges[r].start + ranges[r].length; ++i) {
                const bool pairedLineFeed = text[i] == u'\n' && i > 0 && text[i - 1] == u'\r';
                if (!pairedLineFeed)
                    expected += text[i];
            }
            QString shown = documentText.sliced(mapped[r].start, mapped[r].length);
            // The document holds every break as U+2029.
            expected.replace(QRegularExpression(QStringLiteral("[\r\n\u2029]")), QStringLiteral("\u2029"));
            QCOMPARE(shown, expected);
            QCOMPARE(documentPosition(text, ranges[r].start), mapped[r].start);
        }
    }
};

QTEST_MAIN(TestJsonHighlight)
#include "tst_json_highlight.moc"
