// SPDX-License-Identifier: MIT
#include "views/common/status_dot.h"

#include <QPainter>

namespace velquist {

StatusDot::StatusDot(ColorSource source, int diameter, QWidget *parent)
    : QWidget(parent), m_color(source), m_diameter(diameter)
{
    // A fixed size in both directions keeps layouts from stretching or squeezing the dot; sizeHint
    // reports the same diameter.
    setFixedSize(diameter, diameter);
}

void StatusDot::setColor(ColorSource source)
{
    // Comparing the function pointers skips a repaint when the same source is set again. The
    // colour itself is read only when the dot paints.
    if (m_color == source)
        return;
    m_color = source;
    update();
}

QColor StatusDot::dimmed()
{
    QColor color = foregroundColor(Foreground::secondary);
    // This scales the alpha the colour already has: secondary is the text colour at 0.5, so the
    // result is the text colour at 0.2 of its alpha.
    color.setAlphaF(color.alphaF() * 0.4f);
    return color;
}

void StatusDot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // currentColor() calls the source on each paint, so the dot follows appearance changes
    // whenever it repaints.
    painter.setBrush(currentColor());
    painter.drawEllipse(QRectF(0, 0, m_diameter, m_diameter));
}

Divider::Divider(QWidget *parent) : QWidget(parent)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The primary fill is the text colour at 0.2 opacity, recomputed on each paint.
    painter.fillRect(rect(), fillColor(Fill::primary));
}

} // namespace velquist
