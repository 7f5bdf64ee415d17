// SPDX-License-Identifier: MIT
#include "views/common/palette.h"

#include "views/common/appearance.h"

namespace velquist {

namespace {

QColor withOpacity(QColor color, qreal opacity)
{
    color.setAlphaF(float(opacity));
    return color;
}

} // namespace

// The fixed members are built once; static initialisation is thread-safe.
QColor Palette::blue()
{
    static const QColor color = QColor::fromRgbF(0.231f, 0.51f, 0.965f, 1.0f);
    return color;
}

QColor Palette::green()
{
    return StandardColor::green();
}

QColor Palette::red()
{
    return StandardColor::red();
}

QColor Palette::orange()
{
    return StandardColor::orange();
}

QColor Palette::codeBackground()
{
    // Darker than the dark appearance's cards (the text colour at 0.1 over
    // the window, about 0.24 white), so code blocks stand apart there too;
    // in light they are the dark block they always were.
    static const QColor color = QColor::fromRgbF(0.07f, 0.07f, 0.07f, 1.0f);
    return color;
}

QColor Palette::diffContext()
{
    static const QColor color = QColor::fromRgbF(0.6f, 0.6f, 0.6f, 1.0f);
    return color;
}

QColor Palette::diffAddedBackground()
{
    return withOpacity(StandardColor::green(), 0.08);
}

QColor Palette::diffRemovedBackground()
{
    return withOpacity(StandardColor::red(), 0.08);
}

QColor Palette::diffAdded()
{
    return StandardColor::green();
}

QColor Palette::diffRemoved()
{
    return StandardColor::red();
}

} // namespace velquist
