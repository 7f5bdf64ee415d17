// SPDX-License-Identifier: MIT
#pragma once

#include "views/common/text_style.h"

#include <QWidget>

namespace velquist {

// A filled circle in a colour that follows the appearance: the listening and
// status lights of the tray popover and the settings pane.
class StatusDot : public QWidget
{
    Q_OBJECT

public:
    StatusDot(ColorSource color, int diameter, QWidget *parent = nullptr);

    ColorSource color() const { return m_color; }
    void setColor(ColorSource color);
    QColor currentColor() const { return m_color ? m_color() : QColor(); }
    QSize sizeHint() const override { return {m_diameter, m_diameter}; }

    // The platform's secondary colour at opacity 0.4: an "off" light.
    static QColor dimmed();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ColorSource m_color;
    int m_diameter;
};

// A one-point line across its container, in the separator colour.
class Divider : public QWidget
{
    Q_OBJECT

public:
    explicit Divider(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {1, 1}; }

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace velquist
