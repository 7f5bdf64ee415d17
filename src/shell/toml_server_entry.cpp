// SPDX-License-Identifier: MIT
#include "shell/toml_server_entry.h"

#include <toml++/toml.h>

#include <QList>

#include <string_view>

namespace velquist {

namespace {

// Maps toml++'s positions (1-based lines; 1-based columns counted in code
// points, a leading byte order mark not counted) to offsets in the text.
class PositionMap
{
public:
    // Records where each line begins so offset() can turn toml++ positions into indexes; it keeps
    // a reference to `text`, so it must not outlive that string.
    explicit PositionMap(const QString &text) : m_text(text)
    {
        const qsizetype start = text.startsWith(QChar(0xFEFF)) ? 1 : 0;
        m_lineStarts.append(start);
        for (qsizetype i = start; i < text.size(); ++i) {
            if (text.at(i) == u'\n')
                m_lineStarts.append(i + 1);
        }
    }

    std::optional<qsizetype> offset(const toml::source_position &position) const
    {
        if (position.line < 1 || position.column < 1 || position.line > uint32_t(m_lineStarts.size()))
            return std::nullopt;
        qsizetype at = m_lineStarts[position.line - 1];
        for (uint32_t column = 1; column < position.column; ++column) {
            // A column past the end of the text has no offset; an end position exactly at the
            // text's end is still returned.
            if (at >= m_text.size())
                return std::nullopt;
            at += m_text.at(at).isHighSurrogate() && at + 1 < m_text.size() ? 2 : 1;
        }
        return at;
    }

private:
    const QString &m_text;
    QList<qsizetype> m_lineStarts;
};

std::string_view view(const QByteArray &utf8)
{
    return std::string_view(utf8.constData(), size_t(utf8.size()));
}

} // namespace

// Parses a UTF-8 copy; `utf8` must stay alive while the parser reads through the view.
std::variant<TomlServerEntry, QString> TomlServerEntry::find(const QString &text, const QString &tablePrefix,
                                                             const QString &name)
{
    const QByteArray utf8 = text.toUtf8();
    toml::table root;
    try {
        root = toml::parse(view(utf8));
    } catch (const toml::parse_error &error) {
        const toml::source_position at = error.source().begin;
        return QStringLiteral("%1 (line %2, column %3)")
            .arg(QString::fromUtf8(error.description().data(), qsizetype(error.description().size())),
                 QString::number(at.line), QString::number(at.column));
    }

    TomlServerEntry entry;
    // Indexing a missing key, or a prefix that isn't a table, yields an empty view, so the entry
    // stays undeclared.
    const toml::node *server = root[view(tablePrefix.toUtf8())][view(name.toUtf8())].node();
    if (!server)
        return entry;
    entry.declared = true;
    const toml::table *table = server->as_table();
    // A declared non-table value is reported with isTable false and nothing else.
    if (!table)
        return entry;
    entry.isTable = true;
    const toml::node *command = table->get("command");
    if (!command)
        return entry;
    // A non-string command leaves `command` empty, but its span is still found below.
    if (const toml::value<std::string> *string = command->as_string())
        entry.command = QString::fromStdString(string->get());
    const PositionMap positions(text);
    const auto begin = positions.offset(command->source().begin);
    const auto end = positions.offset(command->source().end);
    // Only a span whose ends both map, and which isn't empty, is kept.
    if (begin && end && *begin < *end)
        entry.commandSpan = Span{*begin, *end};
    return entry;
}

} // namespace velquist
