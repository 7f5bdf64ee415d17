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
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace velquist {

namespace {
constexpr int kPadding = 12;
constexpr qreal kRadius = 8;
// Room below the last line that the editor needs to show it without scrolling.
constexpr int kBottomSlack = 2;
// Lines longer than this are not laid out to measure them: their wrapped
// line count is worked out from the (monospaced) character width.
constexpr qsizetype kMeasureLimit = 20000;
constexpr QTextOption::WrapMode kWrapMode = QTextOption::WrapAtWordBoundaryOrAnywhere;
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
    // No layout: the block's height comes from its own heightForWidth(), and
    // the editor fills it inside the padding.
    m_text->setMinimumHeight(1);
    m_text->setReadOnly(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_text->setFrameShape(QFrame::NoFrame);
    // Long lines wrap at the block's width, as text does everywhere else in
    // the pane, so a one-line body reads without a sideways scroll bar.
    m_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_text->setWordWrapMode(kWrapMode);
    m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The editor keeps a few pixels of sideways range past a wrapped line
    // (room for the cursor); with every line wrapped the text never moves
    // sideways, not even while a selection is dragged to the edge.
    QScrollBar *sideways = m_text->horizontalScrollBar();
    connect(sideways, &QScrollBar::rangeChanged, this, [sideways](int, int maximum) {
        if (maximum != 0)
            sideways->setRange(0, 0);
    });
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
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

CodeBlockView::CodeBlockView(const QString &text, int maxVisibleLines, QWidget *parent)
    : CodeBlockView(text, highlightJSON(text), maxVisibleLines, parent)
{
}

int CodeBlockView::lineCount() const
{
    return m_text->document()->blockCount();
}

int CodeBlockView::wrappedLineCount(int textWidth, int limit) const
{
    const QFont font = m_text->font();
    const QFontMetricsF metrics(font);
    const qreal width = qMax<qreal>(1, textWidth);
    QTextOption option = m_text->document()->defaultTextOption();
    option.setWrapMode(kWrapMode);
    int lines = 0;
    for (QTextBlock block = m_text->document()->begin(); block.isValid() && lines <= limit; block = block.next()) {
        const QString text = block.text();
        if (text.size() > kMeasureLimit) {
            lines += int(std::ceil(metrics.horizontalAdvance(QLatin1Char('m')) * text.size() / width)) + 1;
            continue;
        }
        QTextLayout layout(text, font);
        layout.setTextOption(option);
        layout.beginLayout();
        int count = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            ++count;
        }
        layout.endLayout();
        lines += qMax(1, count);
    }
    return lines;
}

int CodeBlockView::heightForWidth(int width) const
{
    if (width != m_measuredWidth) {
        const int lines = wrappedLineCount(width - 2 * kPadding, m_maxVisibleLines);
        m_scrolls = lines > m_maxVisibleLines;
        // The editor gives every line a whole number of pixels, and keeps
        // one more below the last before it would scroll.
        const int lineHeight = int(std::ceil(QFontMetricsF(m_text->font()).lineSpacing()));
        m_measuredHeight = std::min(lines, m_maxVisibleLines) * lineHeight + 2 * kPadding + kBottomSlack;
        m_measuredWidth = width;
    }
    return m_measuredHeight;
}

QSize CodeBlockView::sizeHint() const
{
    // Before the first layout the width is not known: assume a usual one.
    const int width = isVisible() ? this->width() : 400;
    return {200, heightForWidth(width)};
}

void CodeBlockView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_text->setGeometry(rect().adjusted(kPadding, kPadding, -kPadding, -kPadding));
    heightForWidth(width());
    // Only a text taller than the block scrolls, and only then has a bar.
    m_text->setVerticalScrollBarPolicy(m_scrolls ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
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
