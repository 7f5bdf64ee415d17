// SPDX-License-Identifier: MIT
#include "views/inspector/diff_view.h"

#include "views/common/palette.h"
#include "views/common/text_style.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextLayout>

#include <algorithm>

namespace velquist {

namespace {
// The prefix column; textWidthFor takes it and both side paddings off the viewport's width, so a
// 400-point viewport leaves 400 − 24 − 16 = 360 for text.
constexpr int kMarkerWidth = 16;
// Above and below each row's text, so a row of n lines is n line heights plus 2.
constexpr int kRowPadding = 1;
constexpr int kSidePadding = 12;
// Inside the card above the first row and below the last; it is added to the content height and
// taken off the scroll offset when painting.
constexpr int kTopBottomPadding = 12;
constexpr qreal kRadius = 8;
} // namespace

DiffColors diffColors(DiffLine::Kind kind)
{
    switch (kind) {
    case DiffLine::Kind::unchanged:
        return {Palette::diffContext(), Qt::transparent};
    case DiffLine::Kind::added:
        return {Palette::diffAdded(), Palette::diffAddedBackground()};
    case DiffLine::Kind::removed:
        return {Palette::diffRemoved(), Palette::diffRemovedBackground()};
    }
    return {};
}

namespace {

// Breaks at word boundaries where it can and anywhere otherwise, so a token longer than the column
// still wraps.
constexpr QTextOption::WrapMode kWrapMode = QTextOption::WrapAtWordBoundaryOrAnywhere;

// Breaks `layout` into lines of `width`, each `lineHeight` below the last;
// returns how many.
int breakLines(QTextLayout &layout, qreal width, int lineHeight)
{
    QTextOption option;
    option.setWrapMode(kWrapMode);
    layout.setTextOption(option);
    layout.beginLayout();
    int count = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // Each line is set a fixed lineHeight below the last, so a wrapped row's height is exactly
        // its line count times lineHeight, as layoutRows reckons it.
        line.setPosition(QPointF(0, count * lineHeight));
        ++count;
    }
    layout.endLayout();
    return std::max(1, count);
}

} // namespace

DiffView::DiffView(LineDiff diff, int maxVisibleRows, QWidget *parent)
    : QAbstractScrollArea(parent), m_diff(std::move(diff)), m_maxVisibleRows(maxVisibleRows)
{
    setFont(monospacedFont(TextStyle::callout));
    setFrameShape(QFrame::NoFrame);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // With the height-for-width flag the enclosing layout asks heightForWidth, so the view grows
    // with its wrapped rows.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The rounded card is painted by paintEvent; left unfilled, the corners outside it show what
    // lies behind the view.
    viewport()->setAutoFillBackground(false);
    // Only rows wider than the column are laid out to wrap them; this finds them.
    const QFontMetricsF metrics(font());
    m_advances.reserve(m_diff.lines.size());
    for (const DiffLine &line : m_diff.lines)
        m_advances.append(metrics.horizontalAdvance(line.text));
}

int DiffView::lineHeight() const
{
    return QFontMetrics(font()).height();
}

int DiffView::rowHeight() const
{
    return lineHeight() + 2 * kRowPadding;
}

int DiffView::textWidthFor(int viewWidth) const
{
    // At least 1, so a viewport narrower than the paddings and the marker column still gives a
    // width to lay out at.
    return std::max(1, viewWidth - 2 * kSidePadding - kMarkerWidth);
}

void DiffView::layoutRows(int textWidth) const
{
    if (textWidth == m_layoutWidth)
        return;
    // With a line height of 15, a row that fits and a row that wraps into three lines give tops 0,
    // 17 and 64.
    m_layoutWidth = textWidth;
    const int line = lineHeight();
    m_rowTops.resize(m_diff.lines.size() + 1);
    m_rowTops[0] = 0;
    for (qsizetype i = 0; i < m_diff.lines.size(); ++i) {
        int lines = 1;
        // Rows that fit on one line, judged by the advance measured in the constructor, skip the
        // QTextLayout.
        if (m_advances.at(i) > textWidth) {
            QTextLayout layout(m_diff.lines.at(i).text, font());
            lines = breakLines(layout, textWidth, line);
        }
        m_rowTops[i + 1] = m_rowTops[i] + lines * line + 2 * kRowPadding;
    }
}

int DiffView::rowHeightAt(qsizetype row) const
{
    layoutRows(textWidthFor(viewport()->width()));
    return m_rowTops.at(row + 1) - m_rowTops.at(row);
}

int DiffView::heightForWidth(int width) const
{
    layoutRows(textWidthFor(width));
    // The height is capped at maxVisibleRows single-line rows: 400 rows of 17 points give at most
    // 6800 plus 24 of padding; past that the view scrolls.
    return std::min(m_rowTops.last(), m_maxVisibleRows * rowHeight()) + 2 * kTopBottomPadding;
}

QSize DiffView::sizeHint() const
{
    const int width = isVisible() ? this->width() : 400;
    return {200, heightForWidth(width)};
}

void DiffView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // A new width can change how many lines each row wraps into, and so the scroll range.
    updateScrollBars();
}

void DiffView::updateScrollBars()
{
    layoutRows(textWidthFor(viewport()->width()));
    const int content = m_rowTops.last() + 2 * kTopBottomPadding;
    // Content 500 points tall in a 300-point viewport scrolls from 0 to 200; content that fits
    // gives an empty range.
    verticalScrollBar()->setRange(0, std::max(0, content - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(rowHeight());
}

void DiffView::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(viewport()->rect()), kRadius, kRadius);
    painter.fillPath(card, Palette::codeBackground());
    // Clipping to the card keeps the row backgrounds inside its rounded corners.
    painter.setClipPath(card);
    painter.setFont(font());

    const int textWidth = textWidthFor(viewport()->width());
    layoutRows(textWidth);
    const int line = lineHeight();
    const int top = kTopBottomPadding - verticalScrollBar()->value();
    // Only the rows in the exposed part: inside a scrolling pane the card
    // can be far taller than what shows of it.
    const QRect exposed = event->rect();
    // The first row that ends below the exposed top edge.
    qsizetype i =
        std::upper_bound(m_rowTops.cbegin() + 1, m_rowTops.cend(), exposed.top() - top) - (m_rowTops.cbegin() + 1);
    // With tops 0, 17 and 64 and an exposed top 20 points into the content, the search above skips
    // row 0, which ends at 17, and starts at row 1; drawing stops at the first row starting below
    // the exposed bottom.
    for (; i < m_diff.lines.size() && top + m_rowTops.at(i) <= exposed.bottom(); ++i) {
        const DiffLine &diffLine = m_diff.lines.at(i);
        const DiffColors colors = diffColors(diffLine.kind);
        const int y = top + m_rowTops.at(i);
        const QRect row(0, y, viewport()->width(), m_rowTops.at(i + 1) - m_rowTops.at(i));
        if (colors.background.alpha() > 0)
            painter.fillRect(row, colors.background);
        painter.setPen(colors.color);
        const QRect marker(kSidePadding, y + kRowPadding, kMarkerWidth, line);
        painter.drawText(marker, Qt::AlignCenter, diffLine.prefix());
        // The text starts right after the marker column, at 12 + 16 = 28.
        const int x = marker.right() + 1;
        // The same test as layoutRows, so a row is drawn on as many lines as its height was
        // reckoned for.
        if (m_advances.at(i) <= textWidth) {
            painter.drawText(QRect(x, y + kRowPadding, textWidth, line), Qt::AlignVCenter | Qt::AlignLeft,
                             diffLine.text);
        } else {
            QTextLayout layout(diffLine.text, font());
            breakLines(layout, textWidth, line);
            layout.draw(&painter, QPointF(x, y + kRowPadding));
        }
    }
}

} // namespace velquist
