// SPDX-License-Identifier: MIT
#include "core/core_log.h"

namespace velquist {

Q_LOGGING_CATEGORY(lcCore, "velquist.core", QtInfoMsg)

} // namespace velquist
