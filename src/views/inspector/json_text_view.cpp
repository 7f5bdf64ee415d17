// SPDX-License-Identifier: MIT
#include "views/inspector/json_text_view.h"

#include "views/common/appearance.h"
#include "views/common/palette.h"
#include "views/common/text_style.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velquist {

namespace {
constexpr int kPadding = 12;
constexpr qreal kRadius = 8;
} // namespace

QColor JsonPalette::color(JsonRole role) const
{
    switch (role) {
    case JsonRole::plain:
        return plain;
    case JsonRole::key:
        return key;
    case JsonRole::string:
        return string;
    case JsonRole::number:
        return number;
    case JsonRole::boolean:
        return boolean;
    case JsonRole::null:
        return null;
    }
    return plain;
}

JsonPalette jsonPalette()
{
    return {QColor::fromRgbF(0.9f, 0.9f, 0.9f),    QColor::fromRgbF(0.67f, 0.85f, 1.0f),
            QColor::fromRgbF(0.98f, 0.74f, 0.55f), QColor::fromRgbF(0.82f, 0.72f, 1.0f),
            QColor::fromRgbF(1.0f, 0.58f, 0.66f),  StandardColor::gray()};
}

JsonHighlighter::JsonHighlighter(QTextDocument *document, QList<JsonRoleRange> ranges)
    : QSyntaxHighlighter(document), m_ranges(std::move(ranges)), m_palette(jsonPalette())
{
}

void JsonHighlighter::highlightBlock(const QString &text)
{
    const qsizetype start = currentBlock().position();
    const qsizetype end = start + text.size();
    QTextCharFormat plain;
    plain.setForeground(m_palette.plain);
    setFormat(0, int(text.size()), plain);
    // The first run that ends after the block's start.
    auto it =
        std::lower_bound(m_ranges.cbegin(), m_ranges.cend(), start, [](const JsonRoleRange &range, qsizetype position) {
            return range.start + range.length <= position;
        });
    for (; it != m_ranges.cend() && it->start < end; ++it) {
        const qsizetype from = std::max(it->start, start);
        const qsizetype to = std::min(it->start + it->length, end);
        QTextCharFormat format;
        format.setForeground(m_palette.color(it->role));
        setFormat(int(from - start), int(to - from), format);
    }
}

CodeBlockView::CodeBlockView(const QString &text, QList<JsonRoleRange> ranges, int maxVisibleLines, QWidget *parent)
    : QWidget(parent), m_text(new QPlainTextEdit(this)), m_maxVisibleLines(maxVisibleLines)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    layout->addWidget(m_text);
    // The block decides its height from its lines, not the editor's minimum.
    m_text->setMinimumHeight(1);
    m_text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    m_text->setReadOnly(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_text->setFrameShape(QFrame::NoFrame);
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_text->setFont(monospacedFont(TextStyle::body));
    QPalette colors = m_text->palette();
    colors.setColor(QPalette::Base, Qt::transparent);
    colors.setColor(QPalette::Text, jsonPalette().plain);
    m_text->setPalette(colors);
    m_text->viewport()->setAutoFillBackground(false);
    m_text->setAutoFillBackground(false);
    m_text->document()->setDocumentMargin(0);
    new JsonHighlighter(m_text->document(), std::move(ranges));
    m_text->setPlainText(text);
    // As tall as the text while it fits, so only a long text scrolls.
    m_text->setVerticalScrollBarPolicy(lineCount() > m_maxVisibleLines ? Qt::ScrollBarAsNeeded
                                                                       : Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

CodeBlockView::CodeBlockView(const QString &text, int maxVisibleLines, QWidget *parent)
    : CodeBlockView(text, highlightJSON(text), maxVisibleLines, parent)
{
}

int CodeBlockView::lineCount() const
{
    return m_text->document()->blockCount();
}

QSize CodeBlockView::sizeHint() const
{
    const int lines = std::min(lineCount(), m_maxVisibleLines);
    const int lineHeight = m_text->fontMetrics().lineSpacing();
    // Before the first layout the width is not known: assume no scroll bar.
    const bool wide = isVisible() && m_text->document()->idealWidth() > width() - 2 * kPadding;
    const int scrollBar = wide ? m_text->horizontalScrollBar()->sizeHint().height() : 0;
    return {200, lines * lineHeight + 2 * kPadding + scrollBar + 6};
}

void CodeBlockView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A horizontal scroll bar comes or goes with the width.
    if (event->oldSize().width() != width())
        updateGeometry();
}

void CodeBlockView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    painter.fillPath(path, Palette::codeBackground());
}

} // namespace velquist
