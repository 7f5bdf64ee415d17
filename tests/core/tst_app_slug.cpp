// SPDX-License-Identifier: MIT
#include "core/app_slug.h"

#include <QTest>

using namespace velquist;

class TestAppSlug : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void slugFromName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("slug");

        QTest::newRow("plain") << "My App" << "my-app";
        QTest::newRow("surrounding spaces kept as dashes") << " My App " << "-my-app-";
        QTest::newRow("punctuation dropped") << "Stripe (prod)" << "stripe-prod";
        QTest::newRow("underscore and dot dropped") << "a_b.c" << "abc";
        QTest::newRow("only punctuation") << "!!!" << "";
        QTest::newRow("runs of dashes kept") << "a  - b" << "a----b";
        QTest::newRow("tab and no-break space dropped") << "a\t\u00a0b" << "ab";
        QTest::newRow("accented Latin") << "Café 2" << QString::fromUtf8("café-2");
        QTest::newRow("combining mark stays with its letter") << "Cafe\u0301" << "cafe\u0301";
        QTest::newRow("emoji dropped") << QString::fromUtf8("🚀 Launch") << "-launch";
        QTest::newRow("joined emoji dropped whole") << QString::fromUtf8("a👨‍👩‍👧b") << "ab";
        // Letters and numbers of every script count, not only Latin ones.
        QTest::newRow("Japanese") << QString::fromUtf8("日本語 Hooks") << QString::fromUtf8("日本語-hooks");
        QTest::newRow("Cyrillic lower-cased") << QString::fromUtf8("Платежи") << QString::fromUtf8("платежи");
        QTest::newRow("Greek") << QString::fromUtf8("ΑΒΓ 3") << QString::fromUtf8("αβγ-3");
        QTest::newRow("Arabic with Arabic-Indic digits")
            << QString::fromUtf8("مدفوعات ٢٠٢٥") << QString::fromUtf8("مدفوعات-٢٠٢٥");
        QTest::newRow("Hebrew") << QString::fromUtf8("תשלומים!") << QString::fromUtf8("תשלומים");
        QTest::newRow("Korean") << QString::fromUtf8("결제 훅") << QString::fromUtf8("결제-훅");
        QTest::newRow("Thai with its marks") << QString::fromUtf8("ที่นี่") << QString::fromUtf8("ที่นี่");
        QTest::newRow("Devanagari conjunct") << QString::fromUtf8("हिन्दी") << QString::fromUtf8("हिन्दी");
        QTest::newRow("letter beyond U+FFFF lower-cased")
            << QStringLiteral("\U00010400x") << QStringLiteral("\U00010428x"); // Deseret
        QTest::newRow("Roman numeral and fraction") << QString::fromUtf8("Ⅻ ½") << QString::fromUtf8("ⅻ-½");
    }

    void slugFromName()
    {
        QFETCH(QString, name);
        QTEST(appSlugFromName(name), "slug");
    }
};

QTEST_GUILESS_MAIN(TestAppSlug)
#include "tst_app_slug.moc"
