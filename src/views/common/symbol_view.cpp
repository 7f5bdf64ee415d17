// SPDX-License-Identifier: MIT
#include "views/common/symbol_view.h"

#include "views/common/symbols.h"

#include <QFontMetrics>
#include <QPainter>

namespace velquist {

SymbolView::SymbolView(const QString &symbol, ColorSource source, int size, QWidget *parent)
    : QWidget(parent), m_symbol(symbol), m_color(source), m_size(size)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The widget is a fixed square of the symbol size, which is why setSymbolSize also resets the
    // fixed size.
    setFixedSize(size, size);
}

SymbolView::SymbolView(const QString &symbol, ColorSource source, TextStyle style, QWidget *parent)
    : SymbolView(symbol, source, sizeFor(style), parent)
{
}

void SymbolView::setSymbol(const QString &symbol)
{
    if (m_symbol == symbol)
        return;
    m_symbol = symbol;
    update();
}

void SymbolView::setColor(ColorSource source)
{
    if (m_color == source)
        return;
    m_color = source;
    update();
}

void SymbolView::setSymbolSize(int size)
{
    // Unlike the other setters there is no early return: each call fixes the size again and
    // repaints.
    m_size = size;
    setFixedSize(size, size);
    update();
}

// The size is the style's line height × 0.95, rounded and never below 8. For example, a 16-pixel
// line height gives 15.
int SymbolView::sizeFor(TextStyle style)
{
    // A symbol stands a little taller than the style's capitals.
    return qMax(8, qRound(QFontMetricsF(textFont(style)).height() * 0.95));
}

QSize SymbolView::sizeHint() const
{
    return {m_size, m_size};
}

void SymbolView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // A null source falls back to the palette's window-text colour, which is read at paint time.
    const QColor color = m_color ? m_color() : palette().color(QPalette::WindowText);
    // The pixmap is asked for at the widget's device pixel ratio, so it is drawn in device pixels.
    // Repeated paints reuse the cached pixmap.
    const QPixmap pixmap = Symbols::pixmap(m_symbol, m_size, color, devicePixelRatioF());
    // This centres the pixmap. With the fixed size it is normally (0, 0), and it stays centred if
    // the widget is larger.
    const QPoint origin((width() - m_size) / 2, (height() - m_size) / 2);
    painter.drawPixmap(origin, pixmap);
}

} // namespace velquist
