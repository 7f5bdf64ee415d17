// SPDX-License-Identifier: MIT
#pragma once

#include "core/json_highlight.h"

#include <QColor>
#include <QPlainTextEdit>
#include <QSyntaxHighlighter>
#include <QWidget>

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

// Applies highlight runs worked out once for the whole text, block by block.
class JsonHighlighter : public QSyntaxHighlighter
{
    Q_OBJECT

public:
    JsonHighlighter(QTextDocument *document, QList<JsonRoleRange> ranges);

protected:
    void highlightBlock(const QString &text) override;

private:
    QList<JsonRoleRange> m_ranges; // in text order
    JsonPalette m_palette;
};

// A code block: already pretty-printed text, highlighted, selectable, on the
// dark code background with 12 points of padding and rounded corners. Long
// lines wrap; it is as tall as its text up to `maxVisibleLines` lines, and
// scrolls beyond that.
class CodeBlockView : public QWidget
{
    Q_OBJECT

public:
    // `ranges` may come from a worker thread; none computes them here.
    CodeBlockView(const QString &text, QList<JsonRoleRange> ranges, int maxVisibleLines, QWidget *parent = nullptr);
    explicit CodeBlockView(const QString &text, int maxVisibleLines = 200, QWidget *parent = nullptr);

    QString text() const { return m_text->toPlainText(); }
    int lineCount() const;
    QPlainTextEdit *textEdit() const { return m_text; }
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    // As tall as its wrapped lines up to `maxVisibleLines` of them.
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Lines the text takes at `textWidth`, counted until past `limit`.
    int wrappedLineCount(int textWidth, int limit) const;

    QPlainTextEdit *m_text;
    int m_maxVisibleLines;
    mutable int m_measuredWidth = -1;
    mutable int m_measuredHeight = 0;
    mutable bool m_scrolls = false;
};

} // namespace velquist
