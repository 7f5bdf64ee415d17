// SPDX-License-Identifier: MIT
#include "shell/shell_log.h"

namespace velquist {

Q_LOGGING_CATEGORY(lcShell, "velquist.shell", QtInfoMsg)

} // namespace velquist
