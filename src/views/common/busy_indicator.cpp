// SPDX-License-Identifier: MIT
#include "views/common/busy_indicator.h"

#include "views/common/text_style.h"

#include <QPainter>

namespace velquist {

// The timer runs only between showEvent and hideEvent. Each tick adds 30 degrees, wrapping at 360,
// so at 60 ms per tick a full turn takes 12 ticks, 720 ms.
BusyIndicator::BusyIndicator(int size, QWidget *parent) : QWidget(parent), m_size(size)
{
    setFixedSize(size, size);
    m_timer.setInterval(60);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

void BusyIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The stroke is an eighth of the size, but at least 1.5. A 16-point indicator gets 2 and an
    // 8-point one gets 1.5. The ring is inset by the stroke width so the stroke stays inside the
    // widget.
    const qreal width = qMax(1.5, m_size / 8.0);
    const QRectF ring = QRectF(rect()).adjusted(width, width, -width, -width);
    painter.setPen(QPen(FillStyle::primary(), width));
    painter.drawEllipse(ring);
    QPen arc(ForegroundStyle::secondary(), width, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(arc);
    // QPainter angles are in sixteenths of a degree, with positive meaning counterclockwise.
    // Negating the angle therefore moves the 100-degree arc clockwise as m_angle grows.
    painter.drawArc(ring, -m_angle * 16, 100 * 16);
}

void BusyIndicator::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer.start();
}

void BusyIndicator::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}

} // namespace velquist
