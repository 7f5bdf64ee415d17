// SPDX-License-Identifier: MIT
#include "views/inspector/diff_view.h"

#include "views/common/palette.h"
#include "views/common/text_style.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

namespace velquist {

namespace {
constexpr int kMarkerWidth = 16;
constexpr int kRowPadding = 1;
constexpr int kSidePadding = 12;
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

DiffView::DiffView(LineDiff diff, int maxVisibleRows, QWidget *parent)
    : QAbstractScrollArea(parent), m_diff(std::move(diff)), m_maxVisibleRows(maxVisibleRows)
{
    setFont(monospacedFont(TextStyle::callout));
    setFrameShape(QFrame::NoFrame);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    const QFontMetrics metrics(font());
    // The widest of the first rows is enough to size the scroll range; the
    // rest rarely differ and measuring millions of rows is not worth it.
    const qsizetype measured = std::min<qsizetype>(m_diff.lines.size(), 5000);
    for (qsizetype i = 0; i < measured; ++i)
        m_textWidth = std::max(m_textWidth, metrics.horizontalAdvance(m_diff.lines.at(i).text));
    updateScrollBars();
}

int DiffView::rowHeight() const
{
    return QFontMetrics(font()).height() + 2 * kRowPadding;
}

QSize DiffView::sizeHint() const
{
    const int rows = int(std::min<qsizetype>(m_diff.lines.size(), m_maxVisibleRows));
    const int scrollBar = horizontalScrollBar()->isVisible() ? horizontalScrollBar()->sizeHint().height() : 0;
    return {200, rows * rowHeight() + 2 * kTopBottomPadding + scrollBar};
}

void DiffView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

void DiffView::updateScrollBars()
{
    const int visibleRows = std::max(1, (viewport()->height() - 2 * kTopBottomPadding) / rowHeight());
    verticalScrollBar()->setRange(0, std::max<int>(0, int(m_diff.lines.size()) - visibleRows));
    verticalScrollBar()->setPageStep(visibleRows);
    const int contentWidth = kSidePadding * 2 + kMarkerWidth + m_textWidth;
    horizontalScrollBar()->setRange(0, std::max(0, contentWidth - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
}

void DiffView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(viewport()->rect()), kRadius, kRadius);
    painter.fillPath(card, Palette::codeBackground());
    painter.setClipPath(card);
    painter.setFont(font());

    const int height = rowHeight();
    const int first = verticalScrollBar()->value();
    const int dx = horizontalScrollBar()->value();
    int y = kTopBottomPadding;
    for (qsizetype i = first; i < m_diff.lines.size() && y < viewport()->height(); ++i, y += height) {
        const DiffLine &line = m_diff.lines.at(i);
        const DiffColors colors = diffColors(line.kind);
        const QRect row(0, y, viewport()->width(), height);
        if (colors.background.alpha() > 0)
            painter.fillRect(row, colors.background);
        painter.setPen(colors.color);
        const QRect marker(kSidePadding - dx, y, kMarkerWidth, height);
        painter.drawText(marker, Qt::AlignCenter, line.prefix());
        const QRect text(marker.right() + 1, y, viewport()->width() + dx, height);
        painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, line.text);
    }
}

} // namespace velquist
