// SPDX-License-Identifier: MIT
#include "views/common/switch_button.h"

#include "views/common/palette.h"
#include "views/common/text_style.h"

#include <QPainter>

namespace velquist {

SwitchButton::SwitchButton(QWidget *parent) : SwitchButton(ControlSize::regular, parent) {}

SwitchButton::SwitchButton(ControlSize size, QWidget *parent) : QAbstractButton(parent), m_size(size)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // Only tabbing gives the switch focus, so a mouse click never brings up the focus ring drawn
    // below.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SwitchButton::sizeHint() const
{
    // These are the track sizes per control size. Regular, and any value outside the enum, falls
    // through to 38×22.
    switch (m_size) {
    case ControlSize::mini:
        return {26, 15};
    case ControlSize::small:
        return {32, 18};
    case ControlSize::regular:
        break;
    }
    return {38, 22};
}

bool SwitchButton::hitButton(const QPoint &pos) const
{
    // The whole widget counts as the button, including any space around the centred track, not
    // just the drawn shape.
    return rect().contains(pos);
}

void SwitchButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QSizeF track = sizeHint();
    // The track is always drawn at the sizeHint size and centred in whatever the layout gives. For
    // example, a regular switch in a 50×30 widget puts its track at (6, 4).
    const QRectF area(QPointF((width() - track.width()) / 2, (height() - track.height()) / 2), track);
    // A radius of half the height makes the ends fully round.
    const qreal radius = area.height() / 2;

    QColor trackColor = isChecked() ? Palette::blue() : fillColor(Fill::primary);
    if (!isEnabled())
        trackColor.setAlphaF(trackColor.alphaF() * 0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(trackColor);
    painter.drawRoundedRect(area, radius, radius);

    const qreal inset = 1.5;
    const qreal knob = area.height() - 2 * inset;
    // The knob diameter is the track height less two insets. For a regular track (38×22) that is
    // 19, and the knob's left edge sits at 1.5 when off and at 17.5 when checked.
    const qreal x = isChecked() ? area.right() - inset - knob : area.left() + inset;
    // A faint dark ellipse half a pixel lower acts as the knob's shadow; the white knob is painted
    // over it.
    painter.setBrush(QColor(0, 0, 0, 40));
    painter.drawEllipse(QRectF(x, area.top() + inset + 0.5, knob, knob));
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, area.top() + inset, knob, knob));

    // The ring only for keyboard focus, as the desktop's own controls do.
    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        QPen focus(Palette::blue(), 2);
        painter.setPen(focus);
        painter.setBrush(Qt::NoBrush);
        // The ring lies one pixel outside the track, and its radius grows by one so it stays
        // concentric with the rounded ends.
        painter.drawRoundedRect(area.adjusted(-1, -1, 1, 1), radius + 1, radius + 1);
    }
}

} // namespace velquist
