// SPDX-License-Identifier: MIT
#include "net/net_log.h"

namespace velquist {

Q_LOGGING_CATEGORY(lcNet, "velquist.net", QtInfoMsg)

} // namespace velquist
