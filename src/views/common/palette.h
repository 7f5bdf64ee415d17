// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>

namespace velquist {

// The accent colours of every view. Blue, codeBackground and diffContext are
// fixed; the others are standard colours that follow the desktop's light or
// dark appearance, so read them when painting rather than keeping them.
// The diff reads only its own members, even where they equal green or red.
class Palette
{
public:
    Palette() = delete;

    static QColor blue();
    static QColor green();
    static QColor red();
    static QColor orange();
    static QColor codeBackground();
    static QColor diffContext();
    static QColor diffAddedBackground();
    static QColor diffRemovedBackground();
    static QColor diffAdded();
    static QColor diffRemoved();
};

} // namespace velquist
