// SPDX-License-Identifier: MIT
#pragma once

#include "core/line_diff.h"

#include <QAbstractScrollArea>
#include <QColor>

namespace velquist {

// The colours of a diff line's kind: text colour and row background.
struct DiffColors
{
    QColor color;
    QColor background; // transparent for unchanged lines
};
DiffColors diffColors(DiffLine::Kind kind);

// The lines of a body diff: a marker column 16 points wide, then the text,
// in the monospaced callout font, each row on its kind's background, all on
// the code background with rounded corners. A long line wraps within its
// row. Only the rows in view are painted, so a long diff costs nothing until
// it is scrolled to; it is as tall as its rows up to `maxVisibleRows` single
// lines, and scrolls beyond that.
class DiffView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    explicit DiffView(LineDiff diff, int maxVisibleRows = 400, QWidget *parent = nullptr);

    const LineDiff &diff() const { return m_diff; }
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // The height of a row of one line.
    int rowHeight() const;
    // The rows' heights laid out at the current width, for tests.
    int rowHeightAt(qsizetype row) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int lineHeight() const;
    int textWidthFor(int viewWidth) const;
    // Lays the rows out for a text column of `textWidth` (cached).
    void layoutRows(int textWidth) const;
    void updateScrollBars();

    LineDiff m_diff;
    int m_maxVisibleRows;
    QList<qreal> m_advances; // each row's text on one line
    mutable int m_layoutWidth = -1;
    mutable QList<int> m_rowTops; // one more than rows: the last is the total
};

} // namespace velquist
