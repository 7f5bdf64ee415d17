// SPDX-License-Identifier: MIT
#include "views/common/symbols.h"

#include <QApplication>
#include <QImage>
#include <QTest>

using namespace velquist;

namespace {

// Tallies the pixels of a drawn symbol inside a circle; coverage fills it.
struct Coverage
{
    // Pixels with alpha from 1 to 200, the anti-aliased edges, fall in neither count and their
    // colour is not checked.
    int opaque = 0; // alpha above 200
    int transparent = 0; // alpha 0
    // Becomes false once any opaque pixel differs from the expected colour by more than 2 in red,
    // green or blue.
    bool tintedOnly = true;
};

// Looks at the pixels inside a centred circle of `radius` (fraction of the size).
Coverage coverage(const QImage &image, const QColor &color, qreal radius = 0.5)
{
    Coverage result;
    const QPointF centre(image.width() / 2.0, image.height() / 2.0);
    // The radius is a fraction of the width only, so the circle is meant for square images: 0.5 on
    // 32 px gives 16 px.
    const qreal r = image.width() * radius;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Distances are measured to pixel centres, hence the 0.5 offsets.
            if (QLineF(centre, QPointF(x + 0.5, y + 0.5)).length() > r)
                continue;
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() == 0) {
                ++result.transparent;
                continue;
            }
            if (pixel.alpha() > 200) {
                ++result.opaque;
                if (qAbs(pixel.red() - color.red()) > 2 || qAbs(pixel.green() - color.green()) > 2
                    || qAbs(pixel.blue() - color.blue()) > 2)
                    result.tintedOnly = false;
            }
        }
    }
    return result;
}

} // namespace

// Checks that each symbol name draws a tinted pixmap, that the circle forms are composed as
// described, and how density and unknown names are handled.
class TestSymbols : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every name the views use draws from an icon the installed theme has.
    void everySymbolHasAnIcon_data()
    {
        QTest::addColumn<QString>("symbol");
        // One row per name Symbols::names() returns, titled with the name.
        for (const QString &name : Symbols::names())
            QTest::newRow(qPrintable(name)) << name;
    }

    void everySymbolHasAnIcon()
    {
        QFETCH(QString, symbol);
        // The icon theme is set up before any name is looked up in it.
        Symbols::ensureIconTheme();
        const QString icon = Symbols::iconName(symbol);
        // These two are drawn without an icon of the theme.
        if (symbol == QLatin1String("circle.fill") || symbol == QLatin1String("link"))
            QVERIFY(icon.isEmpty());
        else
            QVERIFY2(!QIcon::fromTheme(icon).isNull(), qPrintable(icon));

        const QColor orange(230, 126, 0);
        // A 32 px pixmap tinted orange must come back exactly 32 by 32.
        const QImage image = Symbols::pixmap(symbol, 32, orange).toImage();
        QCOMPARE(image.size(), QSize(32, 32));
        const Coverage drawn = coverage(image, orange);
        // More than 20 opaque pixels means something was actually drawn, and tintedOnly means it
        // all took the tint.
        QVERIFY2(drawn.opaque > 20, qPrintable(QString::number(drawn.opaque)));
        QVERIFY(drawn.tintedOnly);
    }

    // The filled circle forms cut the glyph out of the disc; the ring forms
    // leave the middle open around the glyph.
    void circleFormsAreComposed_data()
    {
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<bool>("holeInDisc");
        QTest::newRow("disc with glyph cut out") << "arrow.down.circle.fill" << true;
        QTest::newRow("check cut out") << "checkmark.circle.fill" << true;
        // The plain disc has no glyph, so it has no hole in the middle.
        QTest::newRow("plain disc") << "circle.fill" << false;
    }

    void circleFormsAreComposed()
    {
        QFETCH(QString, symbol);
        QFETCH(bool, holeInDisc);
        const QColor green(40, 167, 69);
        // 0.40 of 48 px is a 19.2 px radius, inside the disc, so transparent pixels there mean the
        // glyph was cut out of it.
        const Coverage inner = coverage(Symbols::pixmap(symbol, 48, green).toImage(), green, 0.40);
        QVERIFY(inner.tintedOnly);
        QVERIFY(inner.opaque > 0);
        QCOMPARE(inner.transparent > 0, holeInDisc);
    }

    void highDensityPixmapsKeepTheirLogicalSize()
    {
        // A device pixel ratio of 2.0 doubles the backing size: 14 logical pixels give a 28 by 28
        // pixmap.
        const QPixmap pixmap = Symbols::pixmap(QStringLiteral("plus"), 14, Qt::red, 2.0);
        QCOMPARE(pixmap.size(), QSize(28, 28));
        QCOMPARE(pixmap.deviceIndependentSize(), QSizeF(14, 14));
    }

    void unknownNameDrawsNothing()
    {
        QVERIFY(!Symbols::isKnown(QStringLiteral("no.such.symbol")));
        // The warning is required as well as hidden: it must be emitted for the test to pass.
        QTest::ignoreMessage(QtWarningMsg, "no.such.symbol: unknown symbol");
        const QImage image = Symbols::pixmap(QStringLiteral("no.such.symbol"), 16, Qt::red).toImage();
        // An unknown name yields a pixmap with no opaque pixels.
        QCOMPARE(coverage(image, Qt::red).opaque, 0);
    }
};

QTEST_MAIN(TestSymbols)
#include "tst_symbols.moc"
