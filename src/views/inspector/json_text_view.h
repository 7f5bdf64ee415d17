// SPDX-License-Identifier: MIT
#pragma once

#include "core/json_highlight.h"

#include <QColor>
#include <QWidget>

#include <vector>

class QTextLayout;

namespace velquist {

// The six colours of highlighted JSON, the same in light and dark appearance
// (the code background is always dark).
struct JsonPalette
{
    QColor plain;
    QColor key;
    QColor string;
    QColor number;
    QColor boolean;
    QColor null;

    QColor color(JsonRole role) const;
};
JsonPalette jsonPalette();

// A code block: already pretty-printed text, highlighted, selectable, on the
// dark code background with 12 points of padding and rounded corners. It is
// as tall as all its lines and has no scroll area of its own: the pane
// around it scrolls.
//
// Lines are broken for display at a fixed number of characters (as many as
// the monospaced font fits in the width), so the height of any text is known
// from its line lengths without laying it out, and a paint lays out only
// the display lines it shows: a 10 MiB body on one line costs what its
// visible part costs. A line ends at "\n", "\r\n", "\r", U+2028 or U+2029;
// colours are given in positions of the text itself, so they land on the
// right characters whatever the line ends are. Selecting and copying work
// on the text as it is, line ends included.
class CodeBlockView : public QWidget
{
    Q_OBJECT

public:
    // `ranges` (as highlightJSON() returns them) may come from a worker;
    // none are computed here.
    CodeBlockView(QString text, QList<JsonRoleRange> ranges, QWidget *parent = nullptr);
    // Highlights `text` here: for short texts only.
    explicit CodeBlockView(const QString &text, QWidget *parent = nullptr);
    ~CodeBlockView() override;

    const QString &text() const { return m_text; }
    // Colours that arrive after the text (highlighting done on a worker).
    void setRanges(QList<JsonRoleRange> ranges);
    // Lines of the text, display breaks not counted.
    int lineCount() const { return int(m_lineStarts.size()); }
    // Display lines at the current width.
    qint64 displayLineCount() const;
    // Characters in a display line at the current width.
    int columns() const { return m_columns; }
    // The colour the character at text position `position` is drawn in.
    QColor colorAt(qsizetype position) const;
    // A display line's text and the colour its layout draws `column` in: what
    // a paint shows there.
    QString displayLineText(qint64 line) const;
    QColor displayColorAt(qint64 line, int column) const;
    // Display lines laid out by the last paint.
    int lastPaintedLines() const { return m_lastPaintedLines; }

    QString selectedText() const;
    void selectAll();
    // Text position under a point of the widget.
    qsizetype positionAt(const QPoint &point) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    struct Segment
    {
        qsizetype start = 0;
        qsizetype end = 0;
    };
    void indexLines();
    // Columns and display-line starts for a text width; cached per width.
    void layoutFor(int textWidth) const;
    Segment segment(qint64 displayLine) const;
    void prepareLayout(QTextLayout &layout, Segment segment) const;
    int lineHeight() const;
    qreal characterWidth() const;
    void copySelection() const;

    QString m_text;
    QList<JsonRoleRange> m_ranges;
    JsonPalette m_palette;
    // Each line: where it starts and ends in the text, without its break.
    std::vector<qsizetype> m_lineStarts;
    std::vector<qsizetype> m_lineEnds;
    // At m_measuredWidth: characters per display line, and the first display
    // line of each line (one more entry: the total).
    mutable int m_measuredWidth = -1;
    mutable int m_columns = 1;
    mutable std::vector<qint64> m_displayStarts;
    qsizetype m_anchor = 0;
    qsizetype m_cursor = 0;
    int m_lastPaintedLines = 0;
};

} // namespace velquist
