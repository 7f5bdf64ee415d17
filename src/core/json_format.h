// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <optional>

namespace velquist {

// Re-writes a JSON object or array with one member or element per line, an
// indent of two spaces and the keys of every object sorted (stably, so a
// repeated key shows each of its values). Numbers keep the digits they were
// written with and strings their exact text. Anything else (text that isn't
// JSON, or a bare string, number, true, false or null) comes back unchanged.
QString prettyPrintedJSON(const QString &text);

// The same value without any whitespace between tokens, members in their
// order; none when the text is not a JSON object or array. Values are kept
// exactly, as above.
std::optional<QString> compactedJSON(const QString &text);

} // namespace velquist
