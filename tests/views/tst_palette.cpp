// SPDX-License-Identifier: MIT
#include "views/common/appearance.h"
#include "views/common/label.h"
#include "views/common/palette.h"
#include "views/common/text_style.h"

#include <QApplication>
#include <QFontInfo>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <cmath>

using namespace velquist;

// Registering both types as metatypes lets QTest::addColumn and QFETCH carry TextStyle and Scheme
// values in the data-driven tests below.
Q_DECLARE_METATYPE(velquist::TextStyle)
Q_DECLARE_METATYPE(velquist::Appearance::Scheme)

class TestPalette : public QObject
{
    Q_OBJECT

    static void useAppearance(Appearance::Scheme scheme)
    {
        // The scheme is switched by replacing the application palette, and the test then requires
        // Appearance::current() to report that scheme. Because QCOMPARE sits in a helper, a
        // failure returns only from the helper, but the calling test is still marked failed.
        QApplication::setPalette(Appearance::standardPalette(scheme));
        QCOMPARE(Appearance::current(), scheme);
    }

private Q_SLOTS:
    // QtTest runs cleanup after every test function and every data row, so each test starts from
    // the light scheme whatever the previous one switched to.
    void cleanup() { useAppearance(Appearance::Scheme::light); }

    // The style draws a scroll bar's handle in its button colour: it must
    // stand out from the white content beside it in light, as in dark.
    void scrollBarHandlesStandOut_data()
    {
        // Each row runs scrollBarHandlesStandOut once, with that scheme fetched into it.
        QTest::addColumn<Appearance::Scheme>("scheme");
        QTest::newRow("light") << Appearance::Scheme::light;
        QTest::newRow("dark") << Appearance::Scheme::dark;
    }

    void scrollBarHandlesStandOut()
    {
        QFETCH(Appearance::Scheme, scheme);
        // This test switches through Appearance::apply rather than useAppearance, and the scope
        // guard puts light back even when a QVERIFY returns early.
        Appearance::apply(scheme);
        const auto restore = qScopeGuard([] { Appearance::apply(Appearance::Scheme::light); });
        QScrollArea area;
        // The handle colour is read from the scroll bar's own palette, because it may differ from
        // the application palette that the push button check below relies on.
        const QColor handle = area.verticalScrollBar()->palette().color(QPalette::Button);
        const QColor content = area.palette().color(QPalette::Base);
        // QColor lightness runs from 0 to 255, so the handle and the content beside it must be at
        // least 40 steps apart. On failure, both colour names are printed.
        QVERIFY2(qAbs(handle.lightness() - content.lightness()) >= 40,
                 qPrintable(handle.name() + QLatin1Char(' ') + content.name()));
        // Everything else keeps the shared palette's button colour.
        QCOMPARE(QPushButton().palette().color(QPalette::Button),
                 Appearance::standardPalette(scheme).color(QPalette::Button));
    }

    void fixedMembersKeepTheirComponents()
    {
        // Palette::blue does not depend on the scheme, so this test runs under the light scheme
        // left by cleanup.
        const QColor blue = Palette::blue();
        // The exact fractions, which 59/255, 130/255 and 246/255 only approach.
        QVERIFY(qAbs(blue.redF() - 0.231) < 1e-4);
        QVERIFY(qAbs(blue.greenF() - 0.51) < 1e-4);
        QVERIFY(qAbs(blue.blueF() - 0.965) < 1e-4);
        // This rules out a colour stored as 8-bit integers. For example, 59/255 is about 0.23137,
        // which is 0.00037 away from 0.231, more than the 2e-4 allowed here.
        QVERIFY(qAbs(blue.redF() - 59 / 255.0) > 2e-4);
        // alphaF returns a float, hence the float literal.
        QCOMPARE(blue.alphaF(), 1.0f);
        QVERIFY(qAbs(Palette::codeBackground().redF() - 0.07) < 1e-4);
        // The code background has equal red and blue components, and the comparison is exact
        // rather than within a tolerance.
        QCOMPARE(Palette::codeBackground().redF(), Palette::codeBackground().blueF());
        QVERIFY(qAbs(Palette::diffContext().greenF() - 0.6) < 1e-4);
    }

    // Code blocks sit on cards (the quaternary fill over the window): they
    // stand clearly apart in both appearances.
    void codeBlocksStandApartFromTheirCards_data()
    {
        // The same two rows as above; useAppearance below sets the application palette for each
        // row.
        QTest::addColumn<Appearance::Scheme>("scheme");
        QTest::newRow("light") << Appearance::Scheme::light;
        QTest::newRow("dark") << Appearance::Scheme::dark;
    }

    void codeBlocksStandApartFromTheirCards()
    {
        QFETCH(Appearance::Scheme, scheme);
        // The window colour read next comes from the palette this call installs, so the card
        // colour depends on the scheme.
        useAppearance(scheme);
        const QColor window = QApplication::palette().color(QPalette::Window);
        const QColor fill = ForegroundStyle::quaternary();
        // Source-over compositing of one channel is alpha times fill plus (1 − alpha) times
        // window. For example, with alpha 0.1, a fill channel of 0 and a window channel of 1, the
        // result is 0.9.
        const auto over = [&](float f, float w) { return fill.alphaF() * f + (1 - fill.alphaF()) * w; };
        // The composited card is opaque, since fromRgbF defaults alpha to 1.
        const QColor card = QColor::fromRgbF(over(fill.redF(), window.redF()), over(fill.greenF(), window.greenF()),
                                             over(fill.blueF(), window.blueF()));
        // The contrast ratio of the two colours' relative luminances.
        const auto luminance = [](const QColor &c) {
            const auto channel = [](float v) {
                // This turns a gamma-encoded channel into linear light: a straight division at or
                // below 0.03928, and a power curve above it. For example, 0.5 gives (0.555 /
                // 1.055)^2.4, which is about 0.214.
                return v <= 0.03928f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
            };
            // The weighted sum makes green count most and blue least toward luminance.
            return 0.2126f * channel(c.redF()) + 0.7152f * channel(c.greenF()) + 0.0722f * channel(c.blueF());
        };
        // The ratio is taken with the lighter colour on top, so the order of the two colours does
        // not matter.
        const float lighter = std::max(luminance(card), luminance(Palette::codeBackground()));
        const float darker = std::min(luminance(card), luminance(Palette::codeBackground()));
        // The 0.05 offsets keep the ratio finite for black. It runs from 1 for equal colours up to
        // 21 for white against black.
        const float ratio = (lighter + 0.05f) / (darker + 0.05f);
        // On failure, the computed ratio is printed.
        QVERIFY2(ratio >= 1.7f, qPrintable(QString::number(ratio)));
    }

    void membersFollowTheAppearance_data()
    {
        QTest::addColumn<Appearance::Scheme>("scheme");
        QTest::newRow("light") << Appearance::Scheme::light;
        QTest::newRow("dark") << Appearance::Scheme::dark;
    }

    void membersFollowTheAppearance()
    {
        QFETCH(Appearance::Scheme, scheme);
        useAppearance(scheme);

        // Each palette member must equal the standard colour of whichever scheme is active in this
        // row.
        QCOMPARE(Palette::green(), StandardColor::green());
        QCOMPARE(Palette::red(), StandardColor::red());
        QCOMPARE(Palette::orange(), StandardColor::orange());
        QCOMPARE(Palette::diffAdded(), Palette::green());
        QCOMPARE(Palette::diffRemoved(), Palette::red());
        // rgb() drops alpha, so only the colour channels are compared; the background's alpha is
        // checked separately as about 0.08.
        QCOMPARE(Palette::diffAddedBackground().rgb(), StandardColor::green().rgb());
        QVERIFY(qAbs(Palette::diffAddedBackground().alphaF() - 0.08) < 0.005);
        QCOMPARE(Palette::diffRemovedBackground().rgb(), StandardColor::red().rgb());
        QVERIFY(qAbs(Palette::diffRemovedBackground().alphaF() - 0.08) < 0.005);
        // Reading twice gives the same value.
        QCOMPARE(Palette::green(), Palette::green());
        QCOMPARE(Palette::blue(), Palette::blue());

        // Secondary text is the palette's text colour at half opacity.
        const QColor text = QApplication::palette().color(QPalette::WindowText);
        // The tinted foreground styles are checked the same way: colour through rgb(), opacity
        // through alphaF() with a 0.005 tolerance.
        QCOMPARE(ForegroundStyle::secondary().rgb(), text.rgb());
        QVERIFY(qAbs(ForegroundStyle::secondary().alphaF() - 0.5) < 0.005);
        // The quaternary fill at about 0.1 alpha is the one composited over the window in
        // codeBlocksStandApartFromTheirCards.
        QVERIFY(qAbs(ForegroundStyle::quaternary().alphaF() - 0.1) < 0.005);
    }

    void standardColoursDifferBetweenAppearances()
    {
        // These reads happen under the light scheme left by cleanup, before the switch below.
        const QColor lightGreen = Palette::green();
        const QColor blue = Palette::blue();
        const QColor code = Palette::codeBackground();
        useAppearance(Appearance::Scheme::dark);
        // Green must change with the scheme, while blue and the code background must stay the
        // same.
        QVERIFY(Palette::green() != lightGreen);
        QCOMPARE(Palette::blue(), blue);
        QCOMPARE(Palette::codeBackground(), code);
    }

    // A label coloured from the palette repaints in the new appearance when
    // the desktop switches.
    void labelFollowsAppearanceChange()
    {
        QWidget window;
        // The labels are children of window, so showing the window shows them.
        Label label(QStringLiteral("Connected"), TextStyle::body, &window);
        // setColor takes a function pointer rather than a colour, so the label can read the colour
        // again after the palette changes.
        label.setColor(&Palette::green);
        Label secondary(QStringLiteral("Incoming"), TextStyle::caption, &window);
        secondary.setColor(&ForegroundStyle::secondary);
        window.show();
        // The labels are compared only once the window is exposed, so their colours are read from
        // a shown widget.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(label.currentColor(), Palette::green());
        // The light secondary colour is kept to prove below that the label really changed.
        const QColor lightSecondary = secondary.currentColor();

        useAppearance(Appearance::Scheme::dark);
        // QTRY_COMPARE polls the event loop, because the label may pick up the new palette only
        // after the change event is delivered.
        QTRY_COMPARE(label.currentColor(), Palette::green());
        QTRY_COMPARE(secondary.currentColor(), ForegroundStyle::secondary());
        QVERIFY(secondary.currentColor() != lightSecondary);
    }

    void textStylesKeepTheirRatios_data()
    {
        // Each row gives a style, its size relative to the general font, and whether it is
        // demi-bold.
        QTest::addColumn<TextStyle>("style");
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<bool>("semibold");
        // The ratios are over 13; for example, the large title at 26/13 is twice the general font,
        // so a 13 pt general font gives 26 pt.
        QTest::newRow("large title") << TextStyle::largeTitle << 26 / 13.0 << false;
        QTest::newRow("title 2") << TextStyle::title2 << 17 / 13.0 << false;
        QTest::newRow("title 3") << TextStyle::title3 << 15 / 13.0 << false;
        // Headline keeps the general size; it is the only row expecting DemiBold.
        QTest::newRow("headline") << TextStyle::headline << 1.0 << true;
        QTest::newRow("body") << TextStyle::body << 1.0 << false;
        QTest::newRow("callout") << TextStyle::callout << 12 / 13.0 << false;
        QTest::newRow("subheadline") << TextStyle::subheadline << 11 / 13.0 << false;
        QTest::newRow("caption") << TextStyle::caption << 10 / 13.0 << false;
        // Caption and caption 2 share a ratio and differ in nothing checked here.
        QTest::newRow("caption 2") << TextStyle::caption2 << 10 / 13.0 << false;
    }

    void textStylesKeepTheirRatios()
    {
        QFETCH(TextStyle, style);
        QFETCH(qreal, ratio);
        QFETCH(bool, semibold);
        const QFont general = QApplication::font();
        QVERIFY(general.pointSizeF() > 0);
        // Both the proportional font and the monospaced font of a style must land within 0.01 pt
        // of the general size times the ratio.
        for (const QFont &font : {textFont(style), monospacedFont(style)})
            QVERIFY2(qAbs(font.pointSizeF() - general.pointSizeF() * ratio) < 0.01, qPrintable(font.toString()));
        QCOMPARE(textFont(style).weight() == QFont::DemiBold, semibold);
        // The text font keeps the application's family and changes only size and weight.
        QCOMPARE(textFont(style).family(), general.family());
        // Glyph advances, not QFontInfo::fixedPitch(): fontconfig gives some
        // monospaced families (Noto Sans Mono) no spacing attribute.
        const QFontMetricsF metrics(monospacedFont(style));
        // In a monospaced font, a narrow and a wide glyph have equal advances; a proportional
        // fallback would fail this.
        QCOMPARE(metrics.horizontalAdvance(QLatin1Char('i')), metrics.horizontalAdvance(QLatin1Char('W')));
    }

    void textStylesFollowTheGeneralFont()
    {
        const QFont saved = QApplication::font();
        // The guard puts the saved font back even if a QCOMPARE below returns early, so later
        // tests see the original size.
        const auto restore = qScopeGuard([&] { QApplication::setFont(saved); });
        QApplication::setFont(QFont(saved.family(), 20));
        // With a 20 pt general font, the large title is 20 × 26/13, which is exactly 40.
        QCOMPARE(textFont(TextStyle::largeTitle).pointSizeF(), 40.0);
        // Caption is 20 × 10/13, about 15.38, written as the same expression so the comparison
        // matches.
        QCOMPARE(textFont(TextStyle::caption).pointSizeF(), 20 * 10 / 13.0);
    }
};

// QTEST_MAIN builds a QApplication, which the widgets, palettes and fonts here need, and then runs
// every private slot.
QTEST_MAIN(TestPalette)
#include "tst_palette.moc"
