// SPDX-License-Identifier: MIT
#include "core/records.h"
#include "core/stored_date.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>

using namespace velquist;

namespace {
// Builds a UTC QDateTime; the time parts default to zero, so utc(2025, 3, 1) is midnight of that
// day.
QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}
} // namespace

// Checks reading and writing of stored date texts, the header JSON encoder and decoder against
// Qt's own writer, event-type detection from headers and bodies, and record equality and hashing.
class TestRecords : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Columns hold a text and the UTC instant it must read as; an invalid expected date means
    // readStoredDate must refuse the text. Fractions are cut to milliseconds, not rounded:
    // ".123456" gives 123 and ".9999" gives 999. A single digit counts as tenths, so ".5" is 500
    // ms.
    void readsDateTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected"); // invalid: no date

        QTest::newRow("fraction cut, not rounded") << "2025-03-01T10:20:30.123456Z" << utc(2025, 3, 1, 10, 20, 30, 123);
        QTest::newRow("fraction .9999 cut") << "2025-03-01 10:20:30.9999" << utc(2025, 3, 1, 10, 20, 30, 999);
        QTest::newRow("one fraction digit is tenths") << "2025-03-01 10:20:30.5" << utc(2025, 3, 1, 10, 20, 30, 500);
        QTest::newRow("stored form") << "2025-03-01 10:20:30.007" << utc(2025, 3, 1, 10, 20, 30, 7);
        QTest::newRow("minute") << "2025-03-01 10:20" << utc(2025, 3, 1, 10, 20);
        QTest::newRow("minute with T and zone") << "2025-03-01T10:20Z" << utc(2025, 3, 1, 10, 20);
        QTest::newRow("date alone is midnight") << "2025-03-01" << utc(2025, 3, 1);
        // The offset is taken off to reach UTC: 12:00+02:00 is 10:00Z, and 08:00:00.250-02:30 is
        // 10:30:00.250Z.
        QTest::newRow("positive offset") << "2025-03-01 12:00:00+02:00" << utc(2025, 3, 1, 10);
        QTest::newRow("negative offset after fraction")
            << "2025-03-01T08:00:00.250-02:30" << utc(2025, 3, 1, 10, 30, 0, 250);
        QTest::newRow("CURRENT_TIMESTAMP text") << "2024-12-31 23:59:59" << utc(2024, 12, 31, 23, 59, 59);

        // The refused rows allow no slack: trailing whitespace or a line break, an offset without
        // a colon, a dot with no digits, a zone after a bare date, an hour with no minutes, a
        // two-digit year, out-of-range fields, empty text, and digits outside ASCII are all
        // refused.
        QTest::newRow("time without date") << "10:20:30" << QDateTime();
        QTest::newRow("trailing space") << "2025-03-01 10:20:30 " << QDateTime();
        QTest::newRow("trailing line break") << "2025-03-01 10:20:30\n" << QDateTime();
        QTest::newRow("offset without colon") << "2025-03-01T10:20:30+0200" << QDateTime();
        QTest::newRow("dot without digits") << "2025-03-01 10:20:30." << QDateTime();
        QTest::newRow("zone after date alone") << "2025-03-01Z" << QDateTime();
        QTest::newRow("hour alone") << "2025-03-01 10" << QDateTime();
        QTest::newRow("short year") << "25-03-01" << QDateTime();
        QTest::newRow("month 13") << "2025-13-01" << QDateTime();
        QTest::newRow("hour 24") << "2025-03-01 24:00" << QDateTime();
        QTest::newRow("empty") << "" << QDateTime();
        QTest::newRow("arabic-indic digits") << QString::fromUtf8("٢٠٢٥-03-01") << QDateTime();
    }

    void readsDateTexts()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        const auto date = readStoredDate(text);
        if (!expected.isValid()) {
            // On a wrongly accepted text, the failure message shows the date that was read.
            QVERIFY2(!date, qPrintable(date ? date->toString(Qt::ISODateWithMs) : QString()));
            return;
        }
        QVERIFY(date);
        // Compared in UTC because the result may keep the offset of the text, as in the "+02:00"
        // rows.
        QCOMPARE(date->toUTC(), expected);
    }

    // The relay's and the MCP tools' stricter forms of the same reader.
    void readsInternetDateTimes_data()
    {
        // The relay column holds what kRelayReceivedAtRules reads, the argument column what
        // kInternetDateTimeRules reads. Both need a 'T' separator, seconds, a zone and no trailing
        // break. The relay rules also need a fraction and reject a lower-case 't' or 'z', which
        // the argument rules accept.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("relay"); // invalid: no date
        QTest::addColumn<QDateTime>("argument"); // invalid: no date

        const QDateTime noon = utc(2024, 5, 1, 12);
        const QDateTime noonAndABit = utc(2024, 5, 1, 12, 0, 0, 123);
        QTest::newRow("fraction and Z") << "2024-05-01T12:00:00.123Z" << noonAndABit << noonAndABit;
        QTest::newRow("no fraction") << "2024-05-01T12:00:00Z" << QDateTime() << noon;
        // ".000" satisfies the relay rules' need for a fraction, and the offset turns 14:00 into
        // 12:00Z under both rule sets.
        QTest::newRow("offset") << "2024-05-01T14:00:00.000+02:00" << noon << noon;
        QTest::newRow("lower-case t and z") << "2024-05-01t12:00:00z" << QDateTime() << noon;
        QTest::newRow("no zone") << "2024-05-01T12:00:00.123" << QDateTime() << QDateTime();
        QTest::newRow("space for T") << "2024-05-01 12:00:00.123Z" << QDateTime() << QDateTime();
        QTest::newRow("minutes only") << "2024-05-01T12:00Z" << QDateTime() << QDateTime();
        QTest::newRow("date alone") << "2024-05-01" << QDateTime() << QDateTime();
        QTest::newRow("trailing line break") << "2024-05-01T12:00:00.123Z\n" << QDateTime() << QDateTime();
        QTest::newRow("trailing CR LF") << "2024-05-01T12:00:00Z\r\n" << QDateTime() << QDateTime();
    }

    void readsInternetDateTimes()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, relay);
        QFETCH(QDateTime, argument);
        // value_or(QDateTime()) turns a refusal into an invalid date, so one comparison covers
        // both outcomes.
        QCOMPARE(readStoredDate(text, kRelayReceivedAtRules).value_or(QDateTime()), relay);
        QCOMPARE(readStoredDate(text, kInternetDateTimeRules).value_or(QDateTime()), argument);
    }

    // formatStoredDate writes UTC with a fixed millisecond width: 12:00:05.042 at +02:00 becomes
    // "2025-03-01 10:00:05.042". Reading that text back gives the same instant, which QDateTime
    // equality compares regardless of offset.
    void writesFixedWidthUtc()
    {
        const QDateTime local(QDate(2025, 3, 1), QTime(12, 0, 5, 42), Qt::OffsetFromUTC, 7200);
        QCOMPARE(formatStoredDate(local), QStringLiteral("2025-03-01 10:00:05.042"));
        QCOMPARE(*readStoredDate(formatStoredDate(local)), local);
        QCOMPARE(dateFromEpochSeconds(0), utc(1970, 1, 1));
        // dateFromEpochSeconds takes fractional seconds: 1.5 is 1 s and 500 ms after the epoch.
        QCOMPARE(dateFromEpochSeconds(1.5), utc(1970, 1, 1, 0, 0, 1, 500));
    }

    // The fixed-width formatter computes the calendar itself; it must agree
    // with QDateTime everywhere, including before 1970 and at the year ends.
    void writesWhatQDateTimeWrites()
    {
        // The reference is Qt's own formatting of the UTC time with the same pattern.
        const auto qtForm = [](const QDateTime &date) {
            return date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        };
        // The fixed dates cover the epoch and the millisecond before it, the leap days of 2000 and
        // 1600, 1900 (a century year with no leap day), the years 1 and 9999, and 01:00 at +03:30,
        // which is 21:30 on the previous day in UTC.
        const QList<QDateTime> dates{
            utc(1970, 1, 1),
            utc(1969, 12, 31, 23, 59, 59, 999),
            utc(2000, 2, 29, 12, 34, 56, 789),
            utc(1900, 3, 1),
            utc(1600, 2, 29, 1, 2, 3, 4),
            utc(1, 1, 1),
            utc(9999, 12, 31, 23, 59, 59, 999),
            QDateTime(QDate(2025, 1, 1), QTime(1, 0), Qt::OffsetFromUTC, 3 * 3600 + 1800), // previous day in UTC
        };
        for (const QDateTime &date : dates)
            QCOMPARE(formatStoredDate(date), qtForm(date));

        // The fixed seed gives the same 5000 instants on every run; each is the first instant plus
        // a random offset below the span, cut to whole milliseconds.
        QRandomGenerator random(20250301);
        const qint64 first = utc(1, 1, 1).toMSecsSinceEpoch();
        const qint64 last = utc(9999, 12, 31, 23, 59, 59, 999).toMSecsSinceEpoch();
        for (int i = 0; i < 5000; ++i) {
            const QDateTime date =
                QDateTime::fromMSecsSinceEpoch(first + qint64(random.bounded(double(last - first))), Qt::UTC);
            QCOMPARE(formatStoredDate(date), qtForm(date));
        }
        // Outside the fixed width it still writes what QDateTime writes.
        QCOMPARE(formatStoredDate(utc(10000, 1, 1)), qtForm(utc(10000, 1, 1)));
        // The buffer overload writes exactly kStoredDateLength characters and returns false when
        // the date is invalid or its year does not fit in four digits, as for the year 10000.
        char text[kStoredDateLength];
        QVERIFY(!formatStoredDate(QDateTime(), text));
        QVERIFY(!formatStoredDate(utc(10000, 1, 1), text));
    }

    void headerTexts()
    {
        const HeaderMap headers{{"Content-Type", "application/json"}, {"x-path", "/a/b"}};
        // The encoder writes '/' as "\/" and the decoder turns it back, so the round trip gives
        // the same map.
        const QString text = encodeHeaderJSON(headers);
        QCOMPARE(text, QStringLiteral(R"({"Content-Type":"application\/json","x-path":"\/a\/b"})"));
        QCOMPARE(decodeHeaderJSON(text), headers);
        // An empty map encodes as "{}".
        QCOMPARE(encodeHeaderJSON({}), QStringLiteral("{}"));
        // Values and names keep a leading byte order mark through the round trip
        // (QStringLiteral: converting UTF-8 text would drop the mark already).
        const HeaderMap marked{{"X-Bom", QStringLiteral("\uFEFFsig=abc")}, {QStringLiteral("\uFEFFName"), "v"}};
        QCOMPARE(decodeHeaderJSON(encodeHeaderJSON(marked)), marked);
        QCOMPARE(decodeHeaderJSON(encodeHeaderJSON(marked)).value("X-Bom").toUtf8(), "\xEF\xBB\xBFsig=abc");

        // parsedHeaders gives an empty map whenever the text is not an object whose values are all
        // strings. One bad value empties the whole result, as {"a":"x","b":null} shows, and an
        // array or non-JSON text does the same.
        Payload payload;
        payload.headers = QStringLiteral(R"({"a":1})");
        QVERIFY(payload.parsedHeaders().isEmpty());
        payload.headers = QStringLiteral(R"({"a":"x","b":null})");
        QVERIFY(payload.parsedHeaders().isEmpty());
        payload.headers = QStringLiteral("[\"a\"]");
        QVERIFY(payload.parsedHeaders().isEmpty());
        payload.headers = QStringLiteral("not json");
        QVERIFY(payload.parsedHeaders().isEmpty());
        // Forwarded response headers that were never set also parse to an empty map.
        QVERIFY(payload.parsedForwardResponseHeaders().isEmpty());
        payload.forwardResponseHeaders = QStringLiteral(R"({"Server":"nginx\/1"})");
        QCOMPARE(payload.parsedForwardResponseHeaders(), (HeaderMap{{"Server", "nginx/1"}}));
    }

    // The header JSON is written directly; Qt's writer is the reference for
    // its bytes (escapes, order of the names, text outside the ASCII range).
    void headerTextsAsQtWritesThem()
    {
        // Names and values include empty texts, quotes, backslashes, control characters, U+2028,
        // U+FEFF, text outside the BMP, lone surrogates, and names differing in case.
        const HeaderMap headers{
            {"", ""},
            {"Content-Type", "application/json"},
            {"quote\"back\\slash", "\b\f\n\r\t\x01\x1f\x7f"},
            {QStringLiteral(u"\uFFFF high"), QStringLiteral(u"\u2028 \uFEFF")},
            {QStringLiteral(u"😀 above"), QStringLiteral(u"é 漢 😀")},
            {QString(QChar(0xD800)) + "lone", QString(QChar(0xDC00))},
            {"a", "/"},
            {"B", "x"},
        };
        QJsonObject object;
        for (auto it = headers.cbegin(); it != headers.cend(); ++it)
            object.insert(it.key(), it.value());
        // The expected bytes are Qt's compact output with escapeSlashes applied, since the encoder
        // writes '/' as "\/" and QJsonDocument writes it plain.
        const QByteArray expected = escapeSlashes(QJsonDocument(object).toJson(QJsonDocument::Compact));
        QCOMPARE(encodeHeaderJSONUtf8(headers), expected);
        // The QString encoder must give the same text as the UTF-8 encoder's bytes.
        QCOMPARE(encodeHeaderJSON(headers), QString::fromUtf8(expected));
    }

    // Columns hold headers, a body and the expected type, where a null string means none is found.
    // Headers are searched before the body, header names match in any case, and a header with an
    // empty value is passed over.
    void detectsEventType_data()
    {
        QTest::addColumn<HeaderMap>("headers");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("expected"); // null: none

        QTest::newRow("header any case") << HeaderMap{{"X-GitHub-Event", "push"}} << ""
                                         << "push";
        QTest::newRow("empty header passed over")
            << HeaderMap{{"x-github-event", ""}, {"ce-type", "com.example.created"}} << ""
            << "com.example.created";
        QTest::newRow("header order") << HeaderMap{{"ce-type", "c"}, {"X-Shopify-Topic", "orders/create"}} << ""
                                      << "orders/create";
        // Each neighbouring pair of both lookup orders, the later name first
        // in the text: any change of an order flips one of these.
        const QList<QString> headerOrder{"X-GitHub-Event", "X-Shopify-Topic", "X-Event-Type", "X-Webhook-Event",
                                         "ce-type"};
        // For each neighbouring pair in the header lookup order, the later name is listed first;
        // expecting "earlier" shows that the lookup follows its own order and not the order the
        // map was written in.
        for (qsizetype i = 0; i + 1 < headerOrder.size(); ++i) {
            QTest::addRow("header %s before %s", qPrintable(headerOrder[i]), qPrintable(headerOrder[i + 1]))
                << HeaderMap{{headerOrder[i + 1], "later"}, {headerOrder[i], "earlier"}} << ""
                << "earlier";
        }
        const QList<QString> bodyOrder{"type", "event_type", "event", "action", "topic", "eventType"};
        // The same for body keys: the body text names the later key first, so a search in document
        // order would return "later".
        for (qsizetype i = 0; i + 1 < bodyOrder.size(); ++i) {
            QTest::addRow("body key %s before %s", qPrintable(bodyOrder[i]), qPrintable(bodyOrder[i + 1]))
                << HeaderMap{} << QString(R"({"%1":"later","%2":"earlier"})").arg(bodyOrder[i + 1], bodyOrder[i])
                << "earlier";
        }
        QTest::newRow("header beats body") << HeaderMap{{"x-event-type", "h"}} << R"({"type":"b"})"
                                           << "h";
        QTest::newRow("webhook-event header") << HeaderMap{{"X-Webhook-Event", "w"}} << ""
                                              << "w";
        // A key whose value is not a non-empty string is passed over and the search goes on to the
        // next key in the lookup order: a numeric "type" gives way to "event".
        QTest::newRow("number type skipped") << HeaderMap{} << R"({"type":5,"event":"created"})"
                                             << "created";
        QTest::newRow("empty type skipped") << HeaderMap{} << R"({"type":"","action":"opened"})"
                                            << "opened";
        QTest::newRow("key order") << HeaderMap{} << R"({"eventType":"e","topic":"t","event_type":"et"})"
                                   << "et";
        // Only a top-level object is searched; an array, plain text, form data, an empty body, a
        // bare string or a nested "type" all give none.
        QTest::newRow("array of objects") << HeaderMap{} << R"([{"type":"x"}])" << QString();
        QTest::newRow("plain text") << HeaderMap{} << "hello" << QString();
        QTest::newRow("form data") << HeaderMap{} << "type=push&a=b" << QString();
        QTest::newRow("empty body") << HeaderMap{} << "" << QString();
        QTest::newRow("bare string") << HeaderMap{} << R"("type")" << QString();
        QTest::newRow("nested only") << HeaderMap{} << R"({"data":{"type":"inner"}})" << QString();
        QTest::newRow("spaces kept") << HeaderMap{} << R"({"type":"  spaced  "})"
                                     << "  spaced  ";
        // Body keys are matched exactly, so "Type" is not "type".
        QTest::newRow("capital Type") << HeaderMap{} << R"({"Type":"no"})" << QString();
        QTest::newRow("null and object skipped") << HeaderMap{} << R"({"type":null,"event":{},"topic":"t"})"
                                                 << "t";
        QTest::newRow("leading whitespace") << HeaderMap{} << " \n{\"type\":\"ws\"}"
                                            << "ws";
        QTest::newRow("broken json") << HeaderMap{} << R"({"type":"x")" << QString();
        // A leading U+FEFF before the object is skipped, even with whitespace after it, but one
        // inside a value is kept.
        QTest::newRow("leading byte order mark") << HeaderMap{} << QStringLiteral("\uFEFF{\"type\":\"bom\"}") << "bom";
        QTest::newRow("mark then whitespace") << HeaderMap{} << QStringLiteral("\uFEFF \n{\"type\":\"bom\"}") << "bom";
        QTest::newRow("mark kept in the value") << HeaderMap{} << "{\"type\":\"\uFEFFx\"}" << QStringLiteral("\uFEFFx");
        QTest::newRow("raw tab in a string") << HeaderMap{} << "{\"type\":\"a\tb\"}" << QString();
        // With duplicate keys only the last one counts: "a" then 5 for "type" means "type" is
        // passed over and "event" wins, while 5 then "b" gives "b".
        QTest::newRow("last of a name counts") << HeaderMap{} << R"({"type":"a","type":5,"event":"e"})"
                                               << "e";
        QTest::newRow("later string of a name") << HeaderMap{} << R"({"type":5,"type":"b"})"
                                                << "b";
        QTest::newRow("escapes resolved")
            << HeaderMap{} << R"({"t\u0079pe":"a\u00e9\ud83d\ude00"})" << QStringLiteral(u"aé😀");
        // The whole body must be valid JSON: an unpaired escape anywhere, even in an unrelated
        // member, gives no type.
        QTest::newRow("lone low surrogate anywhere") << HeaderMap{} << R"({"type":"a","x":["\udc00"]})" << QString();
        // 1100 nested arrays make the body fail to parse, so nothing is found, while 1000 nested
        // arrays still parse.
        QTest::newRow("nested too deep") << HeaderMap{}
                                         << "{\"type\":\"a\",\"x\":" + QString(1100, u'[') + QString(1100, u']') + "}"
                                         << QString();
        QTest::newRow("nested deep enough")
            << HeaderMap{} << "{\"type\":\"a\",\"x\":" + QString(1000, u'[') + QString(1000, u']') + "}"
            << "a";
    }

    void detectsEventType()
    {
        QFETCH(HeaderMap, headers);
        QFETCH(QString, body);
        QFETCH(QString, expected);
        const auto detected = Payload::detectEventType(headers, body);
        QCOMPARE(detected.has_value(), !expected.isNull());
        if (detected)
            QCOMPARE(*detected, expected);
        // The UTF-8 overload must agree with the QString overload on every row.
        QCOMPARE(Payload::detectEventType(headers, body.toUtf8()), detected);
    }

    // Names compare under canonical equivalence, so a precomposed é equals e followed by a
    // combining acute, and the hashes then agree. An optional URL set to an empty text differs
    // from an unset one, and a createdAt one millisecond later breaks equality.
    void equalityAndHash()
    {
        WebhookApp a;
        a.id = 1;
        a.name = QString::fromUtf8("Caf\u00e9");
        a.slug = "cafe";
        a.createdAt = utc(2025, 1, 1);
        WebhookApp b = a;
        b.name = QString::fromUtf8("Cafe\u0301"); // canonically equivalent
        QVERIFY(a == b);
        QCOMPARE(qHash(a), qHash(b));
        // Setting localUrl to an empty QString makes it present, while a's value stays unset.
        b.localUrl = QString();
        QVERIFY(!(a == b)); // an empty URL is not no URL
        a.localUrl = QString::fromUtf8("http://caf\u00e9");
        b.localUrl = QString::fromUtf8("http://cafe\u0301");
        QVERIFY(a == b); // optional texts compare the same way
        QCOMPARE(qHash(a), qHash(b));
        b.localUrl = QString::fromUtf8("http://cafe");
        QVERIFY(!(a == b));
        b = a;
        b.createdAt = b.createdAt.addMSecs(1);
        QVERIFY(!(a == b));

        Payload p;
        p.id = 3;
        p.receivedAt = utc(2025, 1, 1);
        Payload q = p;
        QVERIFY(p == q);
        QCOMPARE(qHash(p), qHash(q));
        // Setting parentId on one payload alone is enough to make the two differ.
        q.parentId = 1;
        QVERIFY(!(p == q));
    }
};

QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
