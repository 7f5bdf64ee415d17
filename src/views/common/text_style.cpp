// SPDX-License-Identifier: MIT
#include "views/common/text_style.h"

#include "views/common/appearance.h"

#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>

namespace velquist {

namespace {

// This is the body size of the reference ratios, the divisor that scaled() uses for every style.
constexpr qreal kBodySize = 13.0;

qreal referenceSize(TextStyle style)
{
    // These are the reference sizes for a body size of 13. An out-of-range value falls back to the
    // body size.
    switch (style) {
    case TextStyle::largeTitle:
        return 26;
    case TextStyle::title2:
        return 17;
    case TextStyle::title3:
        return 15;
    case TextStyle::headline:
    case TextStyle::body:
        return 13;
    case TextStyle::callout:
        return 12;
    case TextStyle::subheadline:
        return 11;
    case TextStyle::caption:
    case TextStyle::caption2:
        return 10;
    }
    return kBodySize;
}

QFont scaled(QFont font, qreal bodySize, TextStyle style)
{
    // The style keeps its ratio to the desktop's body size: with an 11-point body, title 2 becomes
    // 11 × 17 / 13 ≈ 14.4.
    const qreal size = bodySize * referenceSize(style) / kBodySize;
    // A font set in pixels reports a point size of −1, so it is resized in pixels instead, rounded
    // and at least 1.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(size);
    else
        font.setPixelSize(qMax(1, qRound(size)));
    // Only headline changes weight; all the others keep the weight of the font passed in.
    if (style == TextStyle::headline)
        font.setWeight(QFont::DemiBold);
    return font;
}

qreal bodySizeOf(const QFont &general)
{
    // This returns the size in whichever unit the font is set in, matching how scaled() applies
    // it.
    return general.pointSizeF() > 0 ? general.pointSizeF() : qreal(general.pixelSize());
}

QColor textAt(qreal opacity)
{
    // The colour is read on every call, so styles follow appearance changes. The opacity
    // multiplies the alpha the text colour already has.
    QColor color = Appearance::textColor();
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

} // namespace

QFont textFont(TextStyle style)
{
    // The application font is read on each call, so a changed general font shows up the next time
    // a view asks.
    const QFont general = QGuiApplication::font();
    return scaled(general, bodySizeOf(general), style);
}

QFont textFont(TextStyle style, QFont::Weight weight)
{
    QFont font = textFont(style);
    font.setWeight(weight);
    return font;
}

QFont monospacedFont(TextStyle style)
{
    // Sized against the general font, so monospaced text sits with its neighbours.
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const QFont general = QGuiApplication::font();
    // The fixed font is first given the general font's size in the same unit. scaled() then
    // resizes it in that unit, and the ratio comes from the general font.
    if (general.pointSizeF() > 0)
        fixed.setPointSizeF(general.pointSizeF());
    else
        fixed.setPixelSize(general.pixelSize());
    QFont font = scaled(fixed, bodySizeOf(general), style);
    return font;
}

QColor foregroundColor(Foreground style)
{
    switch (style) {
    case Foreground::primary:
        return textAt(1.0);
    case Foreground::secondary:
        return textAt(0.5);
    case Foreground::tertiary:
        return textAt(0.25);
    case Foreground::quaternary:
        return textAt(0.1);
    }
    // Values outside the enum get the primary foreground.
    return textAt(1.0);
}

QColor fillColor(Fill style)
{
    switch (style) {
    case Fill::primary:
        // Fills run from 0.2 down to 0.08 opacity, fainter than every foreground style except
        // quaternary.
        return textAt(0.2);
    case Fill::secondary:
        return textAt(0.16);
    case Fill::tertiary:
        return textAt(0.12);
    case Fill::quaternary:
        return textAt(0.08);
    }
    return textAt(0.2);
}

namespace ForegroundStyle {
QColor primary()
{
    return foregroundColor(Foreground::primary);
}
QColor secondary()
{
    return foregroundColor(Foreground::secondary);
}
QColor tertiary()
{
    return foregroundColor(Foreground::tertiary);
}
QColor quaternary()
{
    return foregroundColor(Foreground::quaternary);
}
} // namespace ForegroundStyle

namespace FillStyle {
QColor primary()
{
    return fillColor(Fill::primary);
}
QColor secondary()
{
    return fillColor(Fill::secondary);
}
QColor tertiary()
{
    return fillColor(Fill::tertiary);
}
QColor quaternary()
{
    return fillColor(Fill::quaternary);
}
} // namespace FillStyle

QFont TextLook::font() const
{
    QFont font = monospaced ? monospacedFont(style) : textFont(style);
    // The weight is applied after the style, so it replaces headline's DemiBold.
    if (weight)
        font.setWeight(*weight);
    return font;
}

LookChange lookChangeOf(const QEvent *event)
{
    // Palette, theme and style changes need only the colours again; an application font change
    // needs the font again.
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::ThemeChange:
    case QEvent::StyleChange:
        return LookChange::colors;
    case QEvent::ApplicationFontChange:
        return LookChange::font;
    default:
        return LookChange::none;
    }
}

} // namespace velquist
