// SPDX-License-Identifier: MIT
#include "core/json_reader.h"

#include <QTest>

#include <cmath>

using namespace velquist;
using namespace Qt::StringLiterals;

// Checks json::parse and the json::Value it returns: which byte inputs are accepted or refused,
// how numbers keep their written text beside integer and double readings, how strings keep byte
// order marks and decoded escapes, how duplicate keys are looked up, and how members are replaced
// or appended after reading. Only public results are compared.
class TestJsonReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row pairs raw bytes with whether parse must yield a value. The refused rows cover raw
    // control characters and line breaks inside strings, unpaired or reversed surrogate escapes,
    // bytes that are not well-formed UTF-8, extra text or a second value after the first, number
    // forms outside JSON, and one nesting level too many.
    void acceptsOrRefuses_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("valid");

        QTest::newRow("object") << QByteArray(R"({"a":[1,-2.5e3,true,false,null,"x"],"b":{}})") << true;
        QTest::newRow("scalar at top") << QByteArray("42") << true;
        QTest::newRow("surrounding whitespace") << QByteArray(" \t\r\n{}\n ") << true;
        // A UTF-8 byte order mark is allowed only as the very first bytes; the "bom inside" row
        // shows that the same three bytes after a space are refused.
        QTest::newRow("leading bom") << QByteArray("\xEF\xBB\xBF{}") << true;
        QTest::newRow("escaped pair") << QByteArray(R"(["\ud83d\ude00"])") << true;
        QTest::newRow("escaped control") << QByteArray(R"(["\u0001\t"])") << true;

        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("raw tab in string") << QByteArray("[\"a\tb\"]") << false;
        QTest::newRow("raw 0x01 in string") << QByteArray("[\"a\x01\"]") << false;
        QTest::newRow("raw line break in key") << QByteArray("{\"a\nb\":1}") << false;
        // A high surrogate escape must be followed at once by an escaped low one. A high one alone
        // or followed by plain text is refused, a low one alone is refused in keys as in values,
        // and a low one before a high one is refused too.
        QTest::newRow("lone high surrogate") << QByteArray(R"(["\ud800"])") << false;
        QTest::newRow("high surrogate then text") << QByteArray(R"(["\ud800x"])") << false;
        QTest::newRow("lone low surrogate") << QByteArray(R"(["\udc00"])") << false;
        QTest::newRow("lone low surrogate in key") << QByteArray(R"({"\udfff":1})") << false;
        QTest::newRow("reversed pair") << QByteArray(R"(["\ude00\ud83d"])") << false;
        QTest::newRow("latin-1 byte") << QByteArray("[\"caf\xe9\"]") << false;
        QTest::newRow("encoded surrogate") << QByteArray("[\"\xed\xa0\x80\"]") << false;
        QTest::newRow("overlong") << QByteArray("[\"\xc0\xaf\"]") << false;
        QTest::newRow("trailing text") << QByteArray("{} x") << false;
        QTest::newRow("two values") << QByteArray("{}{}") << false;
        // The explicit length keeps the NUL and the "{" after it; built from the literal alone,
        // the array would stop at the NUL and the row would only test "{}".
        QTest::newRow("nul after value") << QByteArray("{}\0{", 4) << false;
        QTest::newRow("trailing comma") << QByteArray("[1,]") << false;
        QTest::newRow("single quotes") << QByteArray("['a']") << false;
        QTest::newRow("comment") << QByteArray("[1]//x") << false;
        QTest::newRow("NaN") << QByteArray("[NaN]") << false;
        QTest::newRow("leading zero") << QByteArray("[01]") << false;
        QTest::newRow("plus sign") << QByteArray("[+1]") << false;
        QTest::newRow("bare fraction") << QByteArray("[.5]") << false;
        // A number that is valid JSON but overflows double makes the whole input fail.
        QTest::newRow("beyond double's range") << QByteArray("[1e400]") << false;
        QTest::newRow("bom inside") << QByteArray(" \xEF\xBB\xBF{}") << false;
        // One level past json::kMaxDepth each way; nestsToTheDepthLimit shows that exactly
        // kMaxDepth levels are accepted.
        QTest::newRow("too deep") << QByteArray(kMaxDepthPlusOne, '[') + QByteArray(kMaxDepthPlusOne, ']') << false;
    }

    void acceptsOrRefuses()
    {
        QFETCH(QByteArray, input);
        QFETCH(bool, valid);
        // Only success or failure is checked here; the parsed contents are covered by the tests
        // below.
        QCOMPARE(json::parse(input).has_value(), valid);
    }

    void keepsNumbersAsWritten_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("exact");
        QTest::addColumn<qint64>("integer");
        QTest::addColumn<double>("number");

        QTest::newRow("small") << QByteArray("7") << true << qint64(7) << 7.0;
        // "-0" is the exact integer 0, while its double keeps the sign.
        QTest::newRow("negative zero") << QByteArray("-0") << true << qint64(0) << -0.0;
        QTest::newRow("max 64-bit") << QByteArray("9223372036854775807") << true << std::numeric_limits<qint64>::max()
                                    << 9223372036854775807.0;
        QTest::newRow("min 64-bit") << QByteArray("-9223372036854775808") << true << std::numeric_limits<qint64>::min()
                                    << -9223372036854775808.0;
        QTest::newRow("beyond 64 bits") << QByteArray("9223372036854775808") << false << qint64(0)
                                        << 9223372036854775808.0;
        QTest::newRow("30 digits") << QByteArray("123456789012345678901234567890") << false << qint64(0)
                                   << 123456789012345678901234567890.0;
        QTest::newRow("fraction") << QByteArray("1.50") << false << qint64(0) << 1.5;
        QTest::newRow("exponent") << QByteArray("1E2") << false << qint64(0) << 100.0;
        QTest::newRow("near double's limit") << QByteArray("1.5e308") << false << qint64(0) << 1.5e308;
    }

    void keepsNumbersAsWritten()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, exact);
        QFETCH(qint64, integer);
        QFETCH(double, number);

        // The number sits in a one-element array, so elements().at(0) is the value under test.
        const auto root = json::parse("[" + text + "]");
        QVERIFY(root);
        const json::Value &value = root->elements().at(0);
        QVERIFY(value.isNumber());
        QCOMPARE(value.numberText(), text);
        QCOMPARE(value.toExactInteger().has_value(), exact);
        if (exact)
            QCOMPARE(*value.toExactInteger(), integer);
        QCOMPARE(value.toDouble(), number);
        // Needed because -0.0 == 0.0; only the sign bit tells the "negative zero" row apart from a
        // plain zero.
        QCOMPARE(std::signbit(value.toDouble()), std::signbit(number));
    }

    // A leading U+FEFF in a key or a value is kept, not stripped. Escapes decode to UTF-16, with
    // the surrogate pair becoming U+1F600. An escaped NUL stays a real zero byte in utf8(), so the
    // comparison needs an explicit length of 3. find gives nullptr for an absent key, and
    // stringValue holds the same text that toString returns.
    void keepsStringsExactly()
    {
        const auto root = json::parse(
            "{\"\xEF\xBB\xBFkey\":\"\xEF\xBB\xBFsig=abc\",\"esc\":\"\\ufeff\\u00e9\\ud83d\\ude00\\\"\\/\\n\","
            "\"nul\":\"a\\u0000b\"}");
        QVERIFY(root);
        QVERIFY(root->isObject());
        QCOMPARE(root->members().size(), 3u);
        QCOMPARE(root->members().at(0).keyString(), u"\ufeffkey"_s);
        QCOMPARE(root->find("\xEF\xBB\xBFkey")->toString(), u"\ufeffsig=abc"_s);
        QCOMPARE(root->find("esc"_L1)->toString(), u"\ufeff\u00e9\U0001F600\"/\n"_s);
        QCOMPARE(root->find("nul"_L1)->utf8(), QByteArrayView("a\0b", 3));
        QCOMPARE(root->find("missing"_L1), nullptr);
        QCOMPARE(root->find("esc"_L1)->stringValue(), std::optional<QString>(u"\ufeff\u00e9\U0001F600\"/\n"_s));
    }

    // members() keeps all three entries in document order, duplicates included, while find returns
    // the value of the last "b".
    void findsTheLastOfDuplicateKeysAndKeepsDocumentOrder()
    {
        const auto root = json::parse(R"({"b":1,"a":null,"b":"two"})");
        QVERIFY(root);
        QCOMPARE(root->members().size(), 3u);
        QCOMPARE(root->members().at(0).key, "b");
        QCOMPARE(root->members().at(1).key, "a");
        QVERIFY(root->find("a"_L1)->isNull());
        QCOMPARE(root->find("b"_L1)->toString(), u"two"_s);
    }

    void mergesIntoWhatItRead()
    {
        // 12345678901234567890 is beyond qint64; its text must still read back unchanged after
        // other members are edited.
        auto root = json::parse(R"({"keep":12345678901234567890,"b":1,"b":2,"c":[]})");
        QVERIFY(root);
        // With two "b" members present, the four members keep, b, b, c come out as keep, b, c with
        // the new value at the first "b"'s place. The new key "d" is then appended as the fourth
        // member.
        root->setMember("b", json::Value::fromString(u"\ufeffnew"_s));
        root->setMember("d", json::Value::emptyObject());
        QCOMPARE(root->members().size(), 4u);
        QCOMPARE(root->members().at(0).value.numberText(), "12345678901234567890");
        QCOMPARE(root->members().at(1).key, "b");
        QCOMPARE(root->members().at(1).value.toString(), u"\ufeffnew"_s);
        QCOMPARE(root->members().at(3).key, "d");
        QVERIFY(root->find("d"_L1)->isObject());
    }

    // Exactly json::kMaxDepth nested arrays must parse. The loop walks down through each first
    // element, counting arrays until it reaches the innermost, empty one.
    void nestsToTheDepthLimit()
    {
        const QByteArray deep = QByteArray(json::kMaxDepth, '[') + QByteArray(json::kMaxDepth, ']');
        const auto root = json::parse(deep);
        QVERIFY(root);
        const json::Value *value = &*root;
        int depth = 0;
        while (value->isArray()) {
            ++depth;
            // The innermost array is empty, so value becomes nullptr and the loop stops; depth has
            // then counted every level, the innermost included.
            value = value->elements().empty() ? nullptr : &value->elements().front();
            if (!value)
                break;
        }
        QCOMPARE(depth, json::kMaxDepth);
    }

private:
    // One level beyond the limit, used to build the "too deep" row.
    static constexpr int kMaxDepthPlusOne = json::kMaxDepth + 1;
};

QTEST_APPLESS_MAIN(TestJsonReader)
#include "tst_json_reader.moc"
