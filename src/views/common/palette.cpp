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
    static const QColor color = QColor::fromRgbF(0.12f, 0.12f, 0.12f, 1.0f);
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
