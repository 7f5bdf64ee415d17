// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QFont>

#include <optional>

class QEvent;

namespace velquist {

// Every text style derives from the desktop's general font, which is body;
// the others keep the reference ratios to it (body 13: large title 26,
// title 2 17, title 3 15, headline 13 semibold, callout 12, subheadline 11,
// caption and caption 2 10).
enum class TextStyle { largeTitle, title2, title3, headline, body, callout, subheadline, caption, caption2 };

// The style in the general font, or in the system's fixed-width font.
QFont textFont(TextStyle style);
QFont monospacedFont(TextStyle style);
// A font of the style with a heavier weight (e.g. "title 2, semibold").
QFont textFont(TextStyle style, QFont::Weight weight);

// The hierarchical foreground styles: the application palette's text colour
// at opacity 1.0, 0.5, 0.25 and 0.1. Fills are the same colour, fainter.
enum class Foreground { primary, secondary, tertiary, quaternary };
enum class Fill { primary, secondary, tertiary, quaternary };

QColor foregroundColor(Foreground style);
QColor fillColor(Fill style);

// Where a view's colour comes from: a Palette member, a standard colour or a
// foreground style, evaluated whenever the view paints so it follows the
// appearance. Plain function pointers keep it comparable and cheap.
using ColorSource = QColor (*)();

// How a text view looks: a style, in the general or the fixed-width font,
// an optional heavier weight, and a colour source (null for the palette's own
// text colour).
struct TextLook
{
    TextStyle style = TextStyle::body;
    bool monospaced = false;
    std::optional<QFont::Weight> weight;
    ColorSource color = nullptr;

    QFont font() const;
};

// What a widget's change event asks of a view that takes its look from a
// TextLook: its colours again, its font again, or nothing.
enum class LookChange { none, colors, font };
LookChange lookChangeOf(const QEvent *event);

namespace ForegroundStyle {
QColor primary();
QColor secondary();
QColor tertiary();
QColor quaternary();
} // namespace ForegroundStyle

namespace FillStyle {
QColor primary();
QColor secondary();
QColor tertiary();
QColor quaternary();
} // namespace FillStyle

} // namespace velquist
