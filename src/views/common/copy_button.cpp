// SPDX-License-Identifier: MIT
#include "views/common/copy_button.h"

#include "views/common/palette.h"
#include "views/common/symbols.h"
#include "views/common/text_style.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QTimer>

namespace velquist {

CopyButton::CopyButton(const QString &text, const QString &label, QWidget *parent)
    : QAbstractButton(parent), m_text(text)
{
    setToolTip(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    // With TabFocus, a mouse click does not take focus from where it was. The clicked connection
    // makes mouse clicks, the keyboard's press and click() all copy.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, &CopyButton::copy);
}

QString CopyButton::symbol() const
{
    return m_copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc");
}

QColor CopyButton::symbolColor() const
{
    return m_copied ? Palette::green() : ForegroundStyle::secondary();
}

void CopyButton::copy()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear(QClipboard::Clipboard);
    clipboard->setText(m_text, QClipboard::Clipboard);
    setCopied(true);
    // Not restarted by a later click: every click has its own reset.
    QTimer::singleShot(kConfirmation, this, [this] { setCopied(false); });
}

QSize CopyButton::sizeHint() const
{
    return {kSymbolSize + 4, kSymbolSize + 4};
}

void CopyButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const qreal ratio = devicePixelRatioF();
    const QPixmap pixmap = Symbols::pixmap(symbol(), kSymbolSize, symbolColor(), ratio);
    painter.setOpacity(isDown() ? 0.6 : 1.0);
    // The symbol is centred. With the 18-point size hint, the 14-point symbol sits 2 points in
    // from each edge. Opacity 0.6 while the button is down is its press feedback.
    painter.drawPixmap(QPoint((width() - kSymbolSize) / 2, (height() - kSymbolSize) / 2), pixmap);
    // A focus ring only when the keyboard brought focus here, like the style's buttons.
    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        QPen pen(palette().color(QPalette::Highlight));
        painter.setPen(pen);
        // The rectangle is inset by half a pixel so the 1-pixel pen falls on whole pixels inside
        // the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    }
}

void CopyButton::setCopied(bool copied)
{
    // An unchanged value neither repaints nor emits, so a second click while the checkmark shows
    // emits no second copiedChanged(true).
    if (m_copied == copied)
        return;
    m_copied = copied;
    update();
    Q_EMIT copiedChanged(copied);
}

} // namespace velquist
