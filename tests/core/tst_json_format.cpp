// SPDX-License-Identifier: MIT
#include "core/json_format.h"

#include <QTest>

using namespace velquist;

// Checks prettyPrintedJSON and compactedJSON: text they do not re-format comes back unchanged from
// the first and as nullopt from the second.
class TestJsonFormat : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void unchanged_data()
    {
        QTest::addColumn<QString>("text");
        // Bare scalars are left alone, as is anything that is not a complete JSON text.
        QTest::newRow("empty") << QString();
        QTest::newRow("bare number") << QStringLiteral("42");
        QTest::newRow("bare string") << QStringLiteral("\"hello\"");
        QTest::newRow("true") << QStringLiteral("true");
        QTest::newRow("null") << QStringLiteral("null");
        QTest::newRow("not JSON") << QStringLiteral("a=1&b=2");
        // Text after the closing brace makes the whole input count as not JSON.
        QTest::newRow("trailing text") << QStringLiteral("{} x");
        // QChar(0xD800) is a high surrogate with no low one after it; the whole input is left as
        // it is.
        QTest::newRow("lone surrogate") << (QStringLiteral("[\"") + QChar(0xD800) + QStringLiteral("\"]"));
    }

    void unchanged()
    {
        QFETCH(QString, text);
        QCOMPARE(prettyPrintedJSON(text), text);
        QCOMPARE(compactedJSON(text), std::nullopt);
    }

    void prettyForm()
    {
        // The expected pretty form sorts keys, indents two spaces per level, puts " : " between
        // key and value, writes empty containers as {} and [], and has no trailing newline.
        QCOMPARE(prettyPrintedJSON(QStringLiteral(R"({"b":1,"a":{"d":[1,2],"c":{}},"e":[]})")),
                 QStringLiteral("{\n"
                                "  \"a\" : {\n"
                                "    \"c\" : {},\n"
                                "    \"d\" : [\n"
                                "      1,\n"
                                "      2\n"
                                "    ]\n"
                                "  },\n"
                                "  \"b\" : 1,\n"
                                "  \"e\" : []\n"
                                "}"));
        // Whitespace inside an empty array is dropped.
        QCOMPARE(prettyPrintedJSON(QStringLiteral("[ ]")), QStringLiteral("[]"));
    }

    // Keys sort by UTF-16 units, as QJsonObject sorts them: a key beyond
    // U+FFFF (a surrogate pair) comes before one from U+E000 to U+FFFF, which
    // code-point order would put first.
    void keysBeyondTheBasicPlaneSortAsUtf16()
    {
        // U+1F600 starts with unit 0xD83D, which sorts below 0xFB01 but above 0xE9, so it lands in
        // the middle.
        QCOMPARE(prettyPrintedJSON(QStringLiteral("{\"\uFB01\":1,\"\U0001F600\":2,\"\u00E9\":3}")),
                 QStringLiteral("{\n  \"\u00E9\" : 3,\n  \"\U0001F600\" : 2,\n  \"\uFB01\" : 1\n}"));
    }

    // Re-writing must never change a value: a replay stores the compact form.
    void valuesKeptExactly_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("compact");

        // This exceeds both 64-bit integers and 2^53, so the digits must be copied as written, not
        // parsed into a number.
        QTest::newRow("beyond 64 bits") << "[12345678901234567890]"
                                        << "[12345678901234567890]";
        QTest::newRow("beyond a double's integers") << "[9007199254740993]"
                                                    << "[9007199254740993]";
        // A trailing zero and negative zero survive, so numbers are kept as their source text.
        QTest::newRow("decimals") << "[1.50, -0.0, 0.1]"
                                  << "[1.50,-0.0,0.1]";
        QTest::newRow("exponents") << "[1e3, 2E-7, -3.5e+10]"
                                   << "[1e3,2E-7,-3.5e+10]";
        QTest::newRow("unicode escapes") << "[\"\\u00e9\\ud83d\\ude00\\u0000\"]"
                                         << QStringLiteral("[\"\u00E9\U0001F600\\u0000\"]");
        // An escaped slash is written as a plain slash.
        QTest::newRow("escaped slash") << "{\"url\":\"https:\\/\\/x\\/y\"}"
                                       << R"({"url":"https://x/y"})";
        QTest::newRow("escapes") << "[\"a\\\"b\\\\c\\n\\t\\r\\b\\f\"]"
                                 << "[\"a\\\"b\\\\c\\n\\t\\r\\b\\f\"]";
        // The compact form keeps members in source order and keeps repeated keys, unlike the
        // sorted pretty form.
        QTest::newRow("member order") << R"({ "z" : 1, "a" : 2 })"
                                      << R"({"z":1,"a":2})";
        QTest::newRow("repeated key kept") << R"({"a":1,"a":2})"
                                           << R"({"a":1,"a":2})";
        // A leading byte order mark is kept in front of the output, while the one inside a string
        // is kept as a character.
        QTest::newRow("leading byte order mark")
            << QStringLiteral("\uFEFF{\"a\" : 1}") << QStringLiteral("\uFEFF{\"a\":1}");
        QTest::newRow("string with byte order mark")
            << QStringLiteral("[\"\uFEFFx\"]") << QStringLiteral("[\"\uFEFFx\"]");
        QTest::newRow("deep") << QString(500, '[') + QString(500, ']') << QString(500, '[') + QString(500, ']');
    }

    void valuesKeptExactly()
    {
        QFETCH(QString, input);
        QFETCH(QString, compact);
        QCOMPARE(compactedJSON(input), std::optional<QString>(compact));
        // The pretty form holds the same value: compacting it again gives
        // the same text up to member order.
        const QString pretty = prettyPrintedJSON(input);
        // The pretty form sorts keys, so it is compared with the pretty form of the expected text
        // rather than with that text itself.
        QCOMPARE(compactedJSON(pretty), compactedJSON(prettyPrintedJSON(compact)));
        // None of the array rows holds an object with several keys, so sorting changes nothing and
        // the pretty form compacts back to the expected text.
        if (input.startsWith('['))
            QCOMPARE(compactedJSON(pretty), std::optional<QString>(compact));
    }

    void tooDeepIsLeftAlone()
    {
        // The "deep" row shows that 500 levels are re-formatted; at 5000 levels the text must come
        // back unchanged.
        const QString deep = QString(5000, '[') + QString(5000, ']');
        QCOMPARE(prettyPrintedJSON(deep), deep);
    }
};

QTEST_GUILESS_MAIN(TestJsonFormat)
#include "tst_json_format.moc"
