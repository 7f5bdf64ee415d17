// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <optional>
#include <variant>

namespace velquist {

// One MCP server entry as a TOML text declares it, in whatever form: a
// [servers.name] table, an inline table under [servers], dotted keys.
struct TomlServerEntry
{
    // Where a value is written in the text: [begin, end) in UTF-16 units.
    struct Span
    {
        qsizetype begin = 0;
        qsizetype end = 0;
    };

    bool declared = false; // the key exists, whatever its value
    bool isTable = false;
    // The entry's "command" when it is a string.
    std::optional<QString> command;
    // Where the entry's "command" value is written, whatever its type; none
    // without one.
    std::optional<Span> commandSpan;

    // The entry `name` of table `tablePrefix` in `text`, or why the text is
    // not TOML (the parser's description, line and column).
    static std::variant<TomlServerEntry, QString> find(const QString &text, const QString &tablePrefix,
                                                       const QString &name);
};

} // namespace velquist
