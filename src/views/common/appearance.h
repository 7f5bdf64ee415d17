// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QPalette>

class QObject;
class QWidget;

namespace velquist {

// The desktop's light or dark appearance, read from the application palette:
// dark when the window colour's lightness is below 128. Views read it when they
// paint, so a palette change (the desktop switching appearance) redraws them in
// the new one.
namespace Appearance {

enum class Scheme { light, dark };

Scheme current();
inline bool isDark()
{
    return current() == Scheme::dark;
}

// A complete palette for the scheme, for a desktop that offers none and for
// tests and screenshots that need a fixed appearance.
QPalette standardPalette(Scheme scheme);

// The palette of the scroll bars under standardPalette(): the style draws
// their handles in the button colour, which is too close to the content's
// colour to see, so they get a grey that stands out, as desktop themes have.
QPalette scrollBarPalette(Scheme scheme);

// Makes standardPalette() (and scrollBarPalette()) the application's.
void apply(Scheme scheme);

// The application palette's text colour: the base of the foreground styles.
QColor textColor();

} // namespace Appearance

// The standard named colours, fixed light and dark sRGB values chosen once.
namespace StandardColor {

QColor green();
QColor red();
QColor orange();
QColor yellow();
QColor gray();

} // namespace StandardColor

} // namespace velquist
