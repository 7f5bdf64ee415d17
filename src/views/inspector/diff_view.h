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
// the code background with rounded corners. Only the rows in view are
// painted, so a long diff costs nothing until it is scrolled to; it is as
// tall as its rows up to `maxVisibleRows`.
class DiffView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    explicit DiffView(LineDiff diff, int maxVisibleRows = 400, QWidget *parent = nullptr);

    const LineDiff &diff() const { return m_diff; }
    QSize sizeHint() const override;
    int rowHeight() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateScrollBars();

    LineDiff m_diff;
    int m_maxVisibleRows;
    int m_textWidth = 0;
};

} // namespace velquist
