// SPDX-License-Identifier: MIT
#include "core/text_encoding.h"

#include <QTest>

using namespace velquist;

// Registering ByteOrderMark as a metatype lets it serve as a QTest column type and be read back
// with QFETCH.
Q_DECLARE_METATYPE(velquist::ByteOrderMark)

class TestTextEncoding : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row gives the input bytes, how a leading mark is handled, whether decoding must
    // succeed, and the expected text. The text is read only for valid rows. The invalid rows cover
    // a lone continuation byte, a Latin-1 byte, sequences cut short at the end and in the middle,
    // overlong forms, encoded UTF-16 surrogates and a code point above U+10FFFF.
    void decodesStrictUtf8_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<ByteOrderMark>("byteOrderMark");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("text");
        const auto keep = ByteOrderMark::keep;
        const auto drop = ByteOrderMark::drop;

        QTest::newRow("empty") << QByteArray() << keep << true << QString();
        QTest::newRow("ascii") << QByteArray("GET / HTTP/1.1") << drop << true << QStringLiteral("GET / HTTP/1.1");
        QTest::newRow("multi-byte") << QByteArray("\xc3\xa4\xf0\x9f\x92\xa1") << keep << true
                                    << QStringLiteral("\u00e4\U0001F4A1");
        // The explicit length of 3 is needed because the one-argument QByteArray constructor stops
        // at the first NUL. An embedded NUL is valid UTF-8 and must come through as text.
        QTest::newRow("nul") << QByteArray("a\0b", 3) << drop << true << QString::fromUtf8("a\0b", 3);
        QTest::newRow("lone continuation") << QByteArray("a\x80") << keep << false << QString();
        QTest::newRow("latin-1") << QByteArray("caf\xe9") << drop << false << QString();
        QTest::newRow("truncated at end") << QByteArray("a\xe2\x82") << keep << false << QString();
        QTest::newRow("truncated in middle") << QByteArray("\xf0\x9f\x92z") << drop << false << QString();
        // "\xc0\xaf" is an overlong two-byte form of '/'. A strict decoder must reject it rather
        // than turn it into a slash.
        QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << keep << false << QString();
        QTest::newRow("overlong three bytes") << QByteArray("\xe0\x80\xaf") << drop << false << QString();
        QTest::newRow("encoded high surrogate") << QByteArray("\xed\xa0\x80") << keep << false << QString();
        QTest::newRow("encoded low surrogate") << QByteArray("\xed\xbf\xbf") << drop << false << QString();
        QTest::newRow("above U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << keep << false << QString();
        QTest::newRow("bom kept") << QByteArray("\xef\xbb\xbfGET") << keep << true << QStringLiteral("\ufeffGET");
        QTest::newRow("bom dropped") << QByteArray("\xef\xbb\xbfGET") << drop << true << QStringLiteral("GET");
        // Dropping the only mark leaves nothing, and that still counts as a successful decode
        // (has_value), not as a failure.
        QTest::newRow("bom alone dropped") << QByteArray("\xef\xbb\xbf") << drop << true << QString();
        // Only a mark at the very start is special; later ones are text.
        QTest::newRow("inner bom dropped") << QByteArray("a\xef\xbb\xbf") << drop << true << QStringLiteral("a\ufeff");
        QTest::newRow("second bom dropped")
            << QByteArray("\xef\xbb\xbf\xef\xbb\xbf") << drop << true << QStringLiteral("\ufeff");
        // Dropping the mark does not excuse a malformed byte after it, so the whole decode still
        // fails.
        QTest::newRow("bom then invalid") << QByteArray("\xef\xbb\xbf\xff") << drop << false << QString();
    }

    void decodesStrictUtf8()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(ByteOrderMark, byteOrderMark);
        QFETCH(bool, valid);
        // decodeStrictUtf8 returns nullopt on any malformed input. Validity is therefore checked
        // through has_value, and the text is compared only when a value exists.
        const std::optional<QString> decoded = decodeStrictUtf8(bytes, byteOrderMark);
        QCOMPARE(decoded.has_value(), valid);
        if (valid)
            QTEST(*decoded, "text");
    }

    void textFromUtf8KeepsALeadingMark_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << QByteArray("sig=abc") << QStringLiteral("sig=abc");
        QTest::newRow("leading mark") << QByteArray("\xef\xbb\xbfsig=abc") << QStringLiteral("\ufeffsig=abc");
        QTest::newRow("two marks") << QByteArray("\xef\xbb\xbf\xef\xbb\xbf") << QStringLiteral("\ufeff\ufeff");
        QTest::newRow("mark then malformed") << QByteArray("\xef\xbb\xbf\xff") << QStringLiteral("\ufeff\ufffd");
    }

    void textFromUtf8KeepsALeadingMark()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(textFromUtf8(bytes), text);
        // This also compares the UTF-8 encodings, so a kept mark must survive a round trip back to
        // the bytes EF BB BF.
        QCOMPARE(textFromUtf8(bytes).toUtf8(), text.toUtf8());
    }
};

QTEST_GUILESS_MAIN(TestTextEncoding)
#include "tst_text_encoding.moc"
