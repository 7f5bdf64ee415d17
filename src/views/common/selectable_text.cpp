// SPDX-License-Identifier: MIT
#include "views/common/selectable_text.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QWheelEvent>

#include <cmath>

namespace velquist {

namespace {

// The shown document and the measuring document use the same wrap mode, so heightForWidth matches
// what is laid out.
constexpr QTextOption::WrapMode kWrapMode = QTextOption::WrapAtWordBoundaryOrAnywhere;

// Past this many characters the ideal width is the cap anyway.
constexpr qsizetype kIdealWidthSample = 200;
// The preferred width is capped at 60 average character widths.
constexpr int kIdealWidthInCharacters = 60;

} // namespace

// m_measure is a second document used only by heightForWidth. Measuring at another width therefore
// never re-lays out the shown text.
SelectableText::SelectableText(const QString &text, TextStyle style, QWidget *parent)
    : QTextEdit(parent), m_text(text), m_measure(std::make_unique<QTextDocument>())
{
    m_look.style = style;
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(kWrapMode);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // ClickFocus lets a click select text, while Tab passes over the widget.
    setFocusPolicy(Qt::ClickFocus);
    setContentsMargins(0, 0, 0, 0);
    setViewportMargins(0, 0, 0, 0);
    // Together with the transparent Base set in applyColors, this lets the parent's background
    // show through.
    viewport()->setAutoFillBackground(false);
    document()->setDocumentMargin(0);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Height-for-width makes layouts call heightForWidth, so the widget grows to fit its wrapped
    // text.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    m_measure->setDocumentMargin(0);
    QTextOption option = m_measure->defaultTextOption();
    option.setWrapMode(kWrapMode);
    m_measure->setDefaultTextOption(option);
    m_measure->setPlainText(text);
    setPlainText(text);
    applyFont();
    applyColors();
}

SelectableText::~SelectableText() = default;

void SelectableText::setMonospaced(bool monospaced)
{
    m_look.monospaced = monospaced;
    applyFont();
}

void SelectableText::setWeight(QFont::Weight weight)
{
    m_look.weight = weight;
    applyFont();
}

void SelectableText::setColor(ColorSource color)
{
    m_look.color = color;
    applyColors();
}

int SelectableText::lineCount() const
{
    // Block layouts hold line counts only after layout. Each paragraph is a block, so a paragraph
    // wrapped to three lines plus a one-line paragraph gives 4.
    document()->documentLayout()->documentSize(); // lays the text out at the current width
    int lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        lines += block.layout() ? block.layout()->lineCount() : 0;
    return lines;
}

int SelectableText::heightForWidth(int width) const
{
    // The result is cached per width. applyFont sets m_measuredWidth to -1 to force a new
    // measurement, and widths below 1 are measured at 1.
    if (width != m_measuredWidth) {
        m_measure->setTextWidth(qMax(1, width));
        // The height is rounded up so the last line is not cut off; a height of 37.2 becomes 38.
        m_measuredHeight = static_cast<int>(std::ceil(m_measure->size().height()));
        m_measuredWidth = width;
    }
    return m_measuredHeight;
}

QSize SelectableText::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The ideal width is the smaller of the first 200 characters' width plus 1 and 60 average
    // character widths. With 7-pixel characters the cap is 420, and a 140-pixel text gives 141.
    const int ideal = qMin(metrics.horizontalAdvance(m_text.left(kIdealWidthSample)) + 1,
                           metrics.averageCharWidth() * kIdealWidthInCharacters);
    return {ideal, heightForWidth(ideal)};
}

QSize SelectableText::minimumSizeHint() const
{
    const QFontMetrics metrics(font());
    // At minimum the widget is four average characters wide and one line tall.
    return {metrics.averageCharWidth() * 4, metrics.height()};
}

void SelectableText::changeEvent(QEvent *event)
{
    QTextEdit::changeEvent(event);
    if (m_applying)
        return;
    switch (lookChangeOf(event)) {
    case LookChange::colors:
        applyColors();
        break;
    case LookChange::font:
        applyFont();
        break;
    case LookChange::none:
        break;
    }
}

void SelectableText::resizeEvent(QResizeEvent *event)
{
    QTextEdit::resizeEvent(event);
    // Always as tall as the text: nothing is left to scroll to.
    verticalScrollBar()->setValue(0);
}

void SelectableText::wheelEvent(QWheelEvent *event)
{
    // Never scrolls itself; the surrounding scroll area takes the wheel.
    event->ignore();
}

void SelectableText::applyFont()
{
    const QFont font = m_look.font();
    // m_applying keeps the FontChange from these calls from being handled as an outside change.
    // The measurer gets the same font and its cache is cleared, and updateGeometry makes layouts
    // ask for the new height.
    m_applying = true;
    setFont(font);
    document()->setDefaultFont(font);
    m_applying = false;
    m_measure->setDefaultFont(font);
    m_measuredWidth = -1;
    updateGeometry();
}

void SelectableText::applyColors()
{
    QPalette p = palette();
    // Without a source, the text takes the palette's WindowText, the colour Labels use.
    const QColor text = m_look.color ? m_look.color() : p.color(QPalette::WindowText);
    // Returning early when the colours already match avoids a palette change, which would send
    // another PaletteChange.
    if (p.color(QPalette::Text) == text && p.color(QPalette::Base) == Qt::transparent)
        return;
    // All three groups are set, so disabled and inactive text keep the same colour and a
    // transparent base.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::Base, Qt::transparent);
    }
    m_applying = true;
    setPalette(p);
    m_applying = false;
}

} // namespace velquist
