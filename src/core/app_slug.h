// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace velquist {

// The slug of a new app, from its name as typed: lower-cased, each space
// (U+0020) turned into "-", then only letters and numbers of any script and
// "-" kept, judged per user-perceived character by its first code point (so
// a letter keeps its marks). May be empty, start or end with "-" or hold
// several in a row.
QString appSlugFromName(const QString &name);

} // namespace velquist
