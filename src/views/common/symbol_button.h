// SPDX-License-Identifier: MIT
#pragma once

#include "views/common/text_style.h"

#include <QToolButton>

namespace velquist {

// A flat tool button that shows one symbol in a colour that follows the
// appearance (toolbar items, small inline actions).
class SymbolButton : public QToolButton
{
    Q_OBJECT

public:
    SymbolButton(const QString &symbol, ColorSource color, QWidget *parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString &symbol);
    void setColor(ColorSource color);

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyIcon();

    QString m_symbol;
    ColorSource m_color;
};

} // namespace velquist
