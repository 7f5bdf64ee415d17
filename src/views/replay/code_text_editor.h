// SPDX-License-Identifier: MIT
#pragma once

#include <QPlainTextEdit>

namespace velquist {

// A plain-text editor for code: monospaced, wrapping at its width, with undo,
// and no rich text (pasted rich text arrives as plain text). `text` follows
// every edit; setting an equal text leaves the editor alone.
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
    QString m_text;
};

} // namespace velquist
