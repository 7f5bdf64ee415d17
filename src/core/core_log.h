// SPDX-License-Identifier: MIT
#pragma once

#include <QLoggingCategory>

namespace velquist {

// "velquist.core", this library's diagnostics beyond the lines it prints on
// standard output; debug lines are off by default.
Q_DECLARE_LOGGING_CATEGORY(lcCore)

} // namespace velquist
