// SPDX-License-Identifier: MIT
// The compact JSON writer must produce exactly the bytes QJsonDocument
// writes for the same values, so replies look the same either way.

#include "mcp/json_writer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <limits>

using namespace velquist;
using namespace Qt::StringLiterals;

namespace {

// QJsonDocument holds only an array or an object, so the value goes into a one-element array. The
// writer tests build the same wrapper, which makes the bytes directly comparable; for example,
// true becomes "[true]".
QByteArray qtCompact(const QJsonValue &value)
{
    return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
}

} // namespace

class TestJsonWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void matchesQJsonDocument_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::newRow("empty text") << QJsonValue(QString());
        QTest::newRow("quote, backslash, slash") << QJsonValue(u"a\"b\\c/d"_s);
        QTest::newRow("short escapes") << QJsonValue(u"\b\f\n\r\t"_s);
        QTest::newRow("other controls and DEL") << QJsonValue(QString::fromLatin1("\x01\x1f\x7f", 3));
        QTest::newRow("NUL") << QJsonValue(QString(QChar(0)));
        QTest::newRow("two- and three-byte UTF-8") << QJsonValue(u"é中\u2028"_s);
        QTest::newRow("outside the BMP") << QJsonValue(u"👍🏽 ok"_s);
        // A lone surrogate has no valid UTF-8 form, so the writer must produce exactly whatever
        // QJsonDocument produces for it.
        QTest::newRow("lone high surrogate") << QJsonValue(QString(QChar(0xd83d)) + u"x"_s);
        QTest::newRow("lone low surrogate at the end") << QJsonValue(u"x"_s + QChar(0xdc4d));
        QTest::newRow("zero") << QJsonValue(0);
        QTest::newRow("negative") << QJsonValue(qint64(-404));
        // The qint64 extremes lie beyond the range a double holds exactly, so these rows catch
        // integers written through a double.
        QTest::newRow("64-bit maximum") << QJsonValue(std::numeric_limits<qint64>::max());
        QTest::newRow("64-bit minimum") << QJsonValue(std::numeric_limits<qint64>::min());
        QTest::newRow("fraction") << QJsonValue(1.5);
        QTest::newRow("large double") << QJsonValue(1e300);
        QTest::newRow("true") << QJsonValue(true);
        QTest::newRow("null") << QJsonValue(QJsonValue::Null);
        QTest::newRow("nested") << QJsonValue(QJsonObject{{"b", QJsonArray{1, "x", QJsonObject{}}}, {"a", false}});
    }

    // Every value goes through the generic QJsonValue overload. String values are also written
    // through the QString overload and the UTF-8 byte overload, and all three must match.
    void matchesQJsonDocument()
    {
        QFETCH(QJsonValue, value);
        JsonWriter generic;
        generic.beginArray().value(value).endArray();
        QCOMPARE(generic.text(), qtCompact(value));

        if (value.isString()) {
            JsonWriter text;
            text.beginArray().value(value.toString()).endArray();
            QCOMPARE(text.text(), qtCompact(value));
            // The byte overload is checked only when the UTF-8 bytes contain no '?'. This leaves
            // out the lone-surrogate rows, whose text does not survive conversion to UTF-8
            // unchanged.
            if (!value.toString().toUtf8().contains('?')) {
                JsonWriter utf8;
                utf8.beginArray().utf8Value(value.toString().toUtf8()).endArray();
                QCOMPARE(utf8.text(), qtCompact(value));
            }
        }
    }

    // The writer emits keys in call order, while QJsonDocument writes object keys sorted. The keys
    // here are therefore given already in sorted order so the bytes can match.
    void objectsWithKeysInOrder()
    {
        JsonWriter out;
        out.beginObject();
        out.key("appId"_L1).value(7);
        out.key("body"_L1).value(u"{\"k\":\"v\"}"_s);
        // null() writes the JSON literal null, matching a QJsonValue::Null member.
        out.key("forwardStatus"_L1).null();
        out.key("items"_L1).beginArray().beginObject().endObject().value(true).beginArray().endArray().endArray();
        // rawValue inserts its bytes unescaped, so "[1,2]" lands as an array and not as a string;
        // the expected object says the same.
        out.key("raw"_L1).rawValue("[1,2]");
        out.endObject();
        const QJsonObject expected{{"appId", 7},
                                   {"body", "{\"k\":\"v\"}"},
                                   {"forwardStatus", QJsonValue::Null},
                                   {"items", QJsonArray{QJsonObject{}, true, QJsonArray{}}},
                                   {"raw", QJsonArray{1, 2}}};
        QCOMPARE(out.text(), QJsonDocument(expected).toJson(QJsonDocument::Compact));
    }
};

QTEST_GUILESS_MAIN(TestJsonWriter)
#include "tst_json_writer.moc"
