// SPDX-License-Identifier: MIT
#include "views/common/appearance.h"

#include <QApplication>

namespace velquist {

namespace Appearance {

// Lightness runs from 0 to 255. A window colour of lightness 42 gives dark, and one of 128 or more
// gives light. The palette is read on every call, so a palette change shows at the next call.
Scheme current()
{
    return QGuiApplication::palette().color(QPalette::Active, QPalette::Window).lightness() < 128 ? Scheme::dark
                                                                                                  : Scheme::light;
}

QColor textColor()
{
    return QGuiApplication::palette().color(QPalette::Active, QPalette::WindowText);
}

QPalette standardPalette(Scheme scheme)
{
    const bool dark = scheme == Scheme::dark;
    const QColor window = dark ? QColor(0x2a, 0x2a, 0x2d) : QColor(0xf2, 0xf2, 0xf4);
    const QColor base = dark ? QColor(0x1e, 0x1e, 0x20) : QColor(0xff, 0xff, 0xff);
    const QColor text = dark ? QColor(0xf0, 0xf0, 0xf2) : QColor(0x1d, 0x1d, 0x1f);
    const QColor button = dark ? QColor(0x3a, 0x3a, 0x3e) : QColor(0xfb, 0xfb, 0xfc);
    const QColor highlight = dark ? QColor(0x2f, 0x6f, 0xd6) : QColor(0x2f, 0x74, 0xe0);

    // The two-colour constructor derives every role in every group from button and window. The
    // calls below then replace most of those roles. setColor without a group sets all groups at
    // once.
    QPalette palette(button, window);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, dark ? QColor(0x26, 0x26, 0x29) : QColor(0xf6, 0xf6, 0xf8));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, button);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Highlight, highlight);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, dark ? QColor(0x3a, 0x3a, 0x3e) : QColor(0xff, 0xff, 0xe8));
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, dark ? QColor(0x8e, 0x8e, 0x93) : QColor(0x8a, 0x8a, 0x8e));
    palette.setColor(QPalette::Link, highlight);
    palette.setColor(QPalette::Light, dark ? QColor(0x4a, 0x4a, 0x4f) : Qt::white);
    palette.setColor(QPalette::Midlight, dark ? QColor(0x40, 0x40, 0x44) : QColor(0xe6, 0xe6, 0xea));
    palette.setColor(QPalette::Mid, dark ? QColor(0x30, 0x30, 0x33) : QColor(0xc8, 0xc8, 0xcc));
    palette.setColor(QPalette::Dark, dark ? QColor(0x18, 0x18, 0x1a) : QColor(0xa0, 0xa0, 0xa4));
    palette.setColor(QPalette::Shadow, Qt::black);

    // The Disabled overrides must come after the group-less setColor calls above, which would
    // otherwise overwrite them.
    const QColor disabledText = dark ? QColor(0x78, 0x78, 0x7c) : QColor(0xa0, 0xa0, 0xa4);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::Highlight,
                     dark ? QColor(0x48, 0x48, 0x4c) : QColor(0xc0, 0xc0, 0xc4));
    return palette;
}

QPalette scrollBarPalette(Scheme scheme)
{
    const bool dark = scheme == Scheme::dark;
    // The palette starts from standardPalette so every role except Button matches it. Active and
    // Inactive share the handle colour, and Disabled gets a separate, fainter one.
    QPalette palette = standardPalette(scheme);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        palette.setColor(group, QPalette::Button, dark ? QColor(0x52, 0x52, 0x57) : QColor(0xc2, 0xc2, 0xc6));
    palette.setColor(QPalette::Disabled, QPalette::Button, dark ? QColor(0x3a, 0x3a, 0x3e) : QColor(0xdc, 0xdc, 0xe0));
    return palette;
}

void apply(Scheme scheme)
{
    QApplication::setPalette(standardPalette(scheme));
    // A palette given with a class name applies to QScrollBar and the classes that inherit it.
    // Other widgets keep the palette set on the line above.
    QApplication::setPalette(scrollBarPalette(scheme), "QScrollBar");
}

} // namespace Appearance

namespace StandardColor {

namespace {

// isDark is read on each call, so the result follows the scheme in force now.
// QColor::fromRgb(QRgb) ignores the alpha byte, so these 0xRRGGBB values give opaque colours.
QColor pick(QRgb light, QRgb dark)
{
    return QColor::fromRgb(Appearance::isDark() ? dark : light);
}

} // namespace

// Light values are dark enough for text on white, dark values bright enough
// for text on the dark window colour.
QColor green()
{
    return pick(0x28a745, 0x3fb950);
}

QColor red()
{
    return pick(0xd73a49, 0xf85149);
}

QColor orange()
{
    return pick(0xe67e00, 0xffa028);
}

QColor yellow()
{
    return pick(0xbf8700, 0xe3b341);
}

QColor gray()
{
    return pick(0x8a8a8e, 0x98989d);
}

} // namespace StandardColor

} // namespace velquist
