// SPDX-License-Identifier: MIT
#pragma once

#include <QPlainTextEdit>

namespace velquist {

// A plain-text editor for code: monospaced, wrapping at its width, with undo,
// and no rich text (pasted rich text arrives as plain text). `text` follows
// every edit; setting an equal text leaves the editor alone.
//
// `text` keeps every character the user did not touch: no-break spaces, line
// and paragraph separators, and each line's own line end (LF, CRLF or CR),
// which the editor's document folds into its blocks. A text set and not
// edited since reads back exactly as it was set.
class CodeTextEditor : public QPlainTextEdit
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)

public:
    explicit CodeTextEditor(QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);

Q_SIGNALS:
    void textChanged(const QString &text);

private:
    // The document's text with each block's line end restored.
    QString documentText() const;

    QString m_text;
    QString m_setText; // as last set, before any edit
    // The line end a block gets when it has none of its own (a new line the
    // user made): the one the set text used most.
    QString m_defaultLineEnd = QStringLiteral("\n");
};

} // namespace velquist
