// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>

namespace velquist {

// What a highlighted character is; plain for everything no pass matched.
enum class JsonRole : quint8 { plain, key, string, number, boolean, null };

struct JsonRoleRange
{
    qsizetype start = 0; // UTF-16 position
    qsizetype length = 0;
    JsonRole role = JsonRole::plain;

    friend bool operator==(const JsonRoleRange &, const JsonRoleRange &) = default;
};

// Colours text by pattern alone, never parsing it, in five passes: keys
// (without their colon), strings that don't start where a key starts,
// numbers between separators, true/false, null. A later pass wins where two
// cover the same characters, so a "true" inside a string shows as a boolean.
// Returns the non-plain runs in text order, adjacent equal roles merged.
QList<JsonRoleRange> highlightJSON(const QString &text);

} // namespace velquist
