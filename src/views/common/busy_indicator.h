// SPDX-License-Identifier: MIT
#pragma once

#include <QTimer>
#include <QWidget>

namespace velquist {

// A small spinning progress indicator for work of unknown length. It turns
// only while visible.
class BusyIndicator : public QWidget
{
    Q_OBJECT

public:
    // `size` in points: 16 is the small control size.
    explicit BusyIndicator(int size = 16, QWidget *parent = nullptr);

    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_size;
    int m_angle = 0;
    QTimer m_timer;
};

} // namespace velquist
