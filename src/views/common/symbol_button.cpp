// SPDX-License-Identifier: MIT
#include "views/common/symbol_button.h"

#include "views/common/symbols.h"

#include <QEvent>

namespace velquist {

SymbolButton::SymbolButton(const QString &symbol, ColorSource color, QWidget *parent)
    : QToolButton(parent), m_symbol(symbol), m_color(color)
{
    // Auto-raise keeps the button flat until the pointer is over it.
    setAutoRaise(true);
    setIconSize(QSize(16, 16));
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    applyIcon();
}

void SymbolButton::setSymbol(const QString &symbol)
{
    // There is no equality check here, so each call builds the icon again. The pixmaps come from
    // the Symbols cache when the same size and colour were drawn before.
    m_symbol = symbol;
    applyIcon();
}

void SymbolButton::setColor(ColorSource color)
{
    m_color = color;
    applyIcon();
}

void SymbolButton::changeEvent(QEvent *event)
{
    QToolButton::changeEvent(event);
    // The colour is baked into the icon's pixmaps, and a null source takes the palette's
    // button-text colour. A palette or style change therefore has to rebuild the icon.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        applyIcon();
}

void SymbolButton::applyIcon()
{
    // Setting an icon raises no palette change, so this cannot loop.
    setIcon(Symbols::icon(m_symbol, m_color ? m_color() : palette().color(QPalette::ButtonText)));
}

} // namespace velquist
