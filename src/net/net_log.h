// SPDX-License-Identifier: MIT
#pragma once

#include <QLoggingCategory>

namespace velquist {

// "velquist.net": exchanges and network sessions; debug lines are off by
// default (QT_LOGGING_RULES="velquist.net.debug=true" turns them on).
Q_DECLARE_LOGGING_CATEGORY(lcNet)

} // namespace velquist
