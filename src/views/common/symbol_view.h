// SPDX-License-Identifier: MIT
#pragma once

#include "views/common/text_style.h"

#include <QWidget>

namespace velquist {

// One symbol (see Symbols) drawn in a colour that follows the appearance.
// Its size is in points: give one, or take it from a text style ("the symbol
// in the title-2 font"), which sizes it like that style's line of text.
class SymbolView : public QWidget
{
    Q_OBJECT

public:
    SymbolView(const QString &symbol, ColorSource color, int size, QWidget *parent = nullptr);
    SymbolView(const QString &symbol, ColorSource color, TextStyle style, QWidget *parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString &symbol);
    ColorSource color() const { return m_color; }
    void setColor(ColorSource color);
    int symbolSize() const { return m_size; }
    void setSymbolSize(int size);

    // The size a symbol takes in a text style.
    static int sizeFor(TextStyle style);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    ColorSource m_color;
    int m_size;
};

} // namespace velquist
