// SPDX-License-Identifier: MIT
#include "views/replay/code_text_editor.h"

#include "views/common/text_style.h"

#include <QTextBlock>

#include <array>

namespace velquist {

namespace {

// What ends a block of the document when a text is put in: the document
// splits at each of these and keeps none of them (CR LF counts as one).
constexpr std::array<QStringView, 6> kLineEnds = {u"\n", u"\r\n", u"\r", u"\u2029", u"\uFDD0", u"\uFDD1"};

// The line end that starts at `at`, as an index into kLineEnds, or -1.
int lineEndAt(const QString &text, qsizetype at)
{
    switch (text.at(at).unicode()) {
    case u'\n':
        return 0;
    case u'\r':
        return at + 1 < text.size() && text.at(at + 1) == u'\n' ? 1 : 2;
    case 0x2029:
        return 3;
    case 0xFDD0:
        return 4;
    case 0xFDD1:
        return 5;
    default:
        return -1;
    }
}

} // namespace

CodeTextEditor::CodeTextEditor(QWidget *parent) : QPlainTextEdit(parent)
{
    setFont(monospacedFont(TextStyle::body));
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setUndoRedoEnabled(true);
    setReadOnly(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    document()->setDocumentMargin(4);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        // Unchanged since it was set (or undone back to that): the text as set.
        const QString current = document()->isModified() ? documentText() : m_setText;
        if (current == m_text)
            return;
        m_text = current;
        Q_EMIT textChanged(m_text);
    });
}

void CodeTextEditor::setText(const QString &text)
{
    if (text == m_text)
        return;
    // Each line's end goes with its block as its user state; edits keep a
    // block's state with the block, and a block the user adds has none.
    std::array<qsizetype, kLineEnds.size()> counts{};
    QList<int> ends;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const int end = lineEndAt(text, i);
        if (end < 0)
            continue;
        ends.append(end);
        ++counts[size_t(end)];
        i += kLineEnds[size_t(end)].size() - 1;
    }
    // The most used of LF, CRLF and CR; a new line gets it.
    int common = 0;
    for (int end : {1, 2}) {
        if (counts[size_t(end)] > counts[size_t(common)])
            common = end;
    }
    m_defaultLineEnd = kLineEnds[size_t(common)].toString();
    m_text = text;
    m_setText = text;
    {
        const QSignalBlocker quiet(this);
        setPlainText(text);
        int index = 0;
        for (QTextBlock block = document()->begin(); block.isValid() && index < ends.size();
             block = block.next(), ++index)
            block.setUserState(ends.at(index));
        document()->setModified(false);
    }
    Q_EMIT textChanged(m_text);
}

QString CodeTextEditor::documentText() const
{
    // The raw text keeps no-break spaces and line separators that the plain
    // text would turn into spaces and newlines; blocks end in U+2029.
    const QString raw = document()->toRawText();
    QString text;
    text.reserve(raw.size());
    QTextBlock block = document()->begin();
    qsizetype from = 0;
    for (;;) {
        const qsizetype separator = raw.indexOf(QChar::ParagraphSeparator, from);
        if (separator < 0) {
            text.append(QStringView(raw).mid(from));
            break;
        }
        text.append(QStringView(raw).mid(from, separator - from));
        const int end = block.isValid() ? block.userState() : -1;
        if (end >= 0 && end < int(kLineEnds.size()))
            text.append(kLineEnds[size_t(end)]);
        else
            text.append(m_defaultLineEnd);
        block = block.next();
        from = separator + 1;
    }
    return text;
}

} // namespace velquist
