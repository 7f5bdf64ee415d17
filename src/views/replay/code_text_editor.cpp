// SPDX-License-Identifier: MIT
#include "views/replay/code_text_editor.h"

#include "views/common/text_style.h"

namespace velquist {

CodeTextEditor::CodeTextEditor(QWidget *parent) : QPlainTextEdit(parent)
{
    setFont(monospacedFont(TextStyle::body));
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setUndoRedoEnabled(true);
    setReadOnly(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    document()->setDocumentMargin(4);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        const QString current = toPlainText();
        if (current == m_text)
            return;
        m_text = current;
        Q_EMIT textChanged(m_text);
    });
}

void CodeTextEditor::setText(const QString &text)
{
    if (text == toPlainText())
        return;
    setPlainText(text);
}

} // namespace velquist
