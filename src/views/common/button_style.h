// SPDX-License-Identifier: MIT
#pragma once

#include "views/common/text_style.h"

class QPushButton;
class QWidget;

namespace velquist {

// Gives a push button the prominent style: filled with the accent colour,
// for the main action of a sheet. Follows the appearance like the rest.
void makeProminent(QPushButton *button);

// Draws a widget's text (a flat button's label, say) in `color`, read again
// whenever the appearance changes.
void setForegroundColor(QWidget *widget, ColorSource color);

} // namespace velquist
