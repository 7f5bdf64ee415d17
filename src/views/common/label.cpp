// SPDX-License-Identifier: MIT
#include "views/common/label.h"

#include <QEvent>

namespace velquist {

Label::Label(QWidget *parent) : QLabel(parent)
{
    // The plain text format is set before any text, so markup characters in user data show as they
    // are.
    setTextFormat(Qt::PlainText);
    applyFont();
}

Label::Label(const QString &text, TextStyle style, QWidget *parent) : QLabel(parent)
{
    // The style is stored before applyFont so the first font set is the requested one. setText
    // here is this class's, so m_fullText holds the text.
    m_look.style = style;
    setTextFormat(Qt::PlainText);
    applyFont();
    setText(text);
}

void Label::setTextStyle(TextStyle style)
{
    m_look.style = style;
    applyFont();
}

void Label::setMonospaced(bool monospaced)
{
    m_look.monospaced = monospaced;
    applyFont();
}

void Label::setWeight(QFont::Weight weight)
{
    m_look.weight = weight;
    applyFont();
}

void Label::setColor(ColorSource source)
{
    m_look.color = source;
    applyColor();
}

QColor Label::currentColor() const
{
    return palette().color(QPalette::WindowText);
}

void Label::setElideMode(Qt::TextElideMode mode)
{
    m_elideMode = mode;
    // An Ignored horizontal policy lets layouts squeeze the label below the width of its text,
    // which eliding needs.
    if (mode != Qt::ElideNone)
        setSizePolicy(QSizePolicy::Ignored, sizePolicy().verticalPolicy());
    updateShownText();
}

void Label::setText(const QString &text)
{
    m_fullText = text;
    updateShownText();
}

QSize Label::minimumSizeHint() const
{
    if (m_elideMode == Qt::ElideNone)
        return QLabel::minimumSizeHint();
    const QSize hint = QLabel::minimumSizeHint();
    // When eliding, the label asks for only three ellipsis widths, so it can shrink far below its
    // text.
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 3, hint.height()};
}

QSize Label::sizeHint() const
{
    if (m_elideMode == Qt::ElideNone)
        return QLabel::sizeHint();
    const QMargins margins = contentsMargins();
    // The preferred width is the full text's width plus margins, so when space allows, the label
    // shows the text uncut.
    return {fontMetrics().horizontalAdvance(m_fullText) + margins.left() + margins.right() + 2 * margin(),
            QLabel::sizeHint().height()};
}

void Label::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    // m_applying skips the FontChange or PaletteChange caused by applyFont's and applyColor's own
    // setFont and setPalette. Other changes go through lookChangeOf, which decides what to redo.
    if (m_applying)
        return;
    switch (lookChangeOf(event)) {
    case LookChange::colors:
        applyColor();
        break;
    case LookChange::font:
        applyFont();
        break;
    case LookChange::none:
        break;
    }
}

void Label::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    updateShownText();
}

void Label::applyFont()
{
    m_applying = true;
    setFont(m_look.font());
    m_applying = false;
    // Elision depends on the font metrics, so the shown text is recomputed after every font
    // change.
    updateShownText();
}

void Label::applyColor()
{
    // With no source, the palette's own text colour is kept.
    if (!m_look.color)
        return;
    const QColor color = m_look.color();
    QPalette p = palette();
    // The palette is set only when WindowText or Text differs. Otherwise each appearance change
    // would send a further PaletteChange.
    if (p.color(QPalette::WindowText) == color && p.color(QPalette::Text) == color)
        return;
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    m_applying = true;
    setPalette(p);
    m_applying = false;
}

void Label::updateShownText()
{
    // A word-wrapped label never elides and always shows the full text.
    if (m_elideMode == Qt::ElideNone || wordWrap()) {
        if (QLabel::text() != m_fullText)
            QLabel::setText(m_fullText);
        return;
    }
    const QMargins margins = contentsMargins();
    // The available width is the width minus the contents margins and QLabel's margin on both
    // sides. A negative result is treated as 0.
    const int available = width() - margins.left() - margins.right() - 2 * margin();
    const QString shown = fontMetrics().elidedText(m_fullText, m_elideMode, qMax(0, available));
    if (QLabel::text() != shown)
        QLabel::setText(shown);
    // This overwrites any tool tip set on the label. The tool tip is the full text only while it
    // is cut, and empty otherwise.
    setToolTip(shown == m_fullText ? QString() : m_fullText);
}

} // namespace velquist
