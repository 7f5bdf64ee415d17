// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <variant>

namespace velquist {

namespace json {
class Value;
}

// Edits of JSON with comments (JSONC), the form VS Code and Zed keep their
// settings in: "//" and "/* */" comments and a comma after the last member or
// element. The text is changed only where the edit goes, so every comment and
// the layout around it stay.
namespace JsoncServerEntry {

// The text with its comments and trailing commas turned into spaces (line
// breaks kept, so offsets, lines and columns stay): plain JSON when the
// JSONC was well formed. None when a block comment is left open.
std::optional<QByteArray> asPlainJson(QByteArrayView text);

// `text` with member `name` of the object `serversKey` at the top level set
// to `entry`: an existing member's value is replaced, a missing one added
// after the last member in the file's own indentation and line ends, a
// `serversKey` that is not an object replaced by one holding only the entry.
// The root must be an object. Gives why the text cannot be edited when it
// is not well-formed JSONC.
std::variant<QByteArray, QString> withEntry(QByteArrayView text, const QString &serversKey, const QString &name,
                                            const json::Value &entry);

} // namespace JsoncServerEntry

} // namespace velquist
