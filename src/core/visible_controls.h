// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace velquist {

// Text from outside the program (event types, header names and values,
// methods, app names) as a view shows it: every bidirectional formatting
// control (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) and
// every C0 or C1 control (U+0000 to U+001F, U+007F to U+009F) becomes a
// visible escape such as "\u202E", so none of them can reorder, hide or
// restyle the text around it. Text without them comes back unchanged, as
// the same shared string. Only for showing: what is stored or copied keeps
// the text as it came.
QString withVisibleControls(const QString &text);

// True for the characters withVisibleControls() escapes.
bool isInvisibleControl(char16_t unit);

} // namespace velquist
