// SPDX-License-Identifier: MIT
#pragma once

#include <QLoggingCategory>

namespace velquist {

// "velquist.mcp", this library's diagnostics beyond the lines it prints on
// standard output; debug lines are off by default.
Q_DECLARE_LOGGING_CATEGORY(lcMcp)

} // namespace velquist
