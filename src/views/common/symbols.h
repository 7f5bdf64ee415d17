// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <functional>

class QPainter;

namespace velquist {

// The symbols the views name ("arrow.down.circle.fill", "doc.on.doc", ...),
// drawn from freedesktop icons of the desktop's theme, with Adwaita as the
// fallback theme. Icons are used as masks and tinted to the colour asked for,
// so a symbol takes the colour of its view like text does. The circle forms
// are composed here: "*.circle" draws the glyph inside a ring, "*.circle.fill"
// cuts it out of a filled disc, "circle.fill" is the disc alone and
// "*.slash" strikes the glyph through.
namespace Symbols {

// Makes the fallback theme the one setup installs; idempotent. The functions
// below call it, so only code that asks QIcon::fromTheme itself needs it.
void ensureIconTheme();

// Every symbol name the table knows.
QStringList names();
bool isKnown(const QString &symbol);
// The freedesktop icon name a symbol draws its glyph from; empty for
// "circle.fill" and "link", which are drawn here, and for unknown names.
QString iconName(const QString &symbol);

// The symbol tinted to `color`, `size` logical pixels square. Unknown names
// and missing icons give a transparent pixmap (and one warning per name).
QPixmap pixmap(const QString &symbol, int size, const QColor &color, qreal devicePixelRatio = 1.0);
// The same as an icon, at the usual icon sizes.
QIcon icon(const QString &symbol, const QColor &color);

// An icon of `size` logical pixels that `paint` draws (in logical pixels, on
// a transparent pixmap) once for each device pixel ratio: for compositions
// of symbols, lights and marks.
QIcon drawnIcon(QSize size, const std::function<void(QPainter &painter, qreal devicePixelRatio)> &paint);

} // namespace Symbols

} // namespace velquist
