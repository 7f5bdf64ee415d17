// SPDX-License-Identifier: MIT
#include "mcp/mcp_log.h"

namespace velquist {

Q_LOGGING_CATEGORY(lcMcp, "velquist.mcp", QtInfoMsg)

} // namespace velquist
