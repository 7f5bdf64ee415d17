// SPDX-License-Identifier: MIT
#pragma once

#include <QAbstractButton>

namespace velquist {

// A switch-style toggle: a rounded track with a knob, on to the right in the
// accent colour. Checkable; toggled() reports the user's changes and
// setChecked() moves it silently enough for mirrors of outside state (block
// signals, or compare before acting).
class SwitchButton : public QAbstractButton
{
    Q_OBJECT

public:
    enum class ControlSize { mini, small, regular };

    explicit SwitchButton(QWidget *parent = nullptr);
    explicit SwitchButton(ControlSize size, QWidget *parent = nullptr);

    ControlSize controlSize() const { return m_size; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    ControlSize m_size;
};

} // namespace velquist
