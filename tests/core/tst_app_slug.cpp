// SPDX-License-Identifier: MIT
#include "core/app_slug.h"

#include <QTest>

using namespace velquist;

class TestAppSlug : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row pairs a name with the exact slug appSlugFromName must return for it; slugFromName
    // below compares the two.
    void slugFromName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("slug");

        QTest::newRow("plain") << QStringLiteral("My App") << QStringLiteral("my-app");
        // Each space becomes one dash and none are trimmed, so a leading or trailing space gives a
        // leading or trailing dash.
        QTest::newRow("surrounding spaces kept as dashes") << QStringLiteral(" My App ") << QStringLiteral("-my-app-");
        QTest::newRow("punctuation dropped") << QStringLiteral("Stripe (prod)") << QStringLiteral("stripe-prod");
        // Underscore and dot are removed rather than turned into dashes, so the pieces join
        // directly into "abc".
        QTest::newRow("underscore and dot dropped") << QStringLiteral("a_b.c") << QStringLiteral("abc");
        QTest::newRow("only punctuation") << QStringLiteral("!!!") << QStringLiteral("");
        // Nothing is collapsed: the two spaces, the dash and the last space each give one dash,
        // four in all.
        QTest::newRow("runs of dashes kept") << QStringLiteral("a  - b") << QStringLiteral("a----b");
        // Only the plain space becomes a dash; tab and U+00A0 are whitespace too, but the expected
        // slug drops them.
        QTest::newRow("tab and no-break space dropped") << QStringLiteral("a\t\u00a0b") << QStringLiteral("ab");
        QTest::newRow("accented Latin") << QStringLiteral("Café 2") << QStringLiteral("café-2");
        // U+0301 is a mark, not a letter, yet it stays when it follows its letter, and no
        // precomposed form is produced.
        QTest::newRow("combining mark stays with its letter")
            << QStringLiteral("Cafe\u0301") << QStringLiteral("cafe\u0301");
        QTest::newRow("emoji dropped") << QStringLiteral("🚀 Launch") << QStringLiteral("-launch");
        // The zero-width joiners between the emoji go with them, so nothing is left between a and
        // b.
        QTest::newRow("joined emoji dropped whole") << QStringLiteral("a👨‍👩‍👧b") << QStringLiteral("ab");
        // Letters and numbers of every script count, not only Latin ones.
        QTest::newRow("Japanese") << QStringLiteral("日本語 Hooks") << QStringLiteral("日本語-hooks");
        QTest::newRow("Cyrillic lower-cased") << QStringLiteral("Платежи") << QStringLiteral("платежи");
        QTest::newRow("Greek") << QStringLiteral("ΑΒΓ 3") << QStringLiteral("αβγ-3");
        QTest::newRow("Arabic with Arabic-Indic digits")
            << QStringLiteral("مدفوعات ٢٠٢٥") << QStringLiteral("مدفوعات-٢٠٢٥");
        QTest::newRow("Hebrew") << QStringLiteral("תשלומים!") << QStringLiteral("תשלומים");
        QTest::newRow("Korean") << QStringLiteral("결제 훅") << QStringLiteral("결제-훅");
        QTest::newRow("Thai with its marks") << QStringLiteral("ที่นี่") << QStringLiteral("ที่นี่");
        QTest::newRow("Devanagari conjunct") << QStringLiteral("हिन्दी") << QStringLiteral("हिन्दी");
        // U+10400 takes two UTF-16 units, so lower-casing has to act on the whole code point to
        // reach U+10428.
        QTest::newRow("letter beyond U+FFFF lower-cased")
            << QStringLiteral("\U00010400x") << QStringLiteral("\U00010428x");
        // Number characters that are not decimal digits are kept, and a letter-like numeral such
        // as Ⅻ is lower-cased as well.
        QTest::newRow("Roman numeral and fraction") << QStringLiteral("Ⅻ ½") << QStringLiteral("ⅻ-½");
    }

    void slugFromName()
    {
        QFETCH(QString, name);
        QTEST(appSlugFromName(name), "slug");
    }
};

QTEST_GUILESS_MAIN(TestAppSlug)
#include "tst_app_slug.moc"
