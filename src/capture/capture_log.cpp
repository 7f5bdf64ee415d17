// SPDX-License-Identifier: MIT
#include "capture/capture_log.h"

namespace velquist {

Q_LOGGING_CATEGORY(lcCapture, "velquist.capture", QtInfoMsg)

} // namespace velquist
