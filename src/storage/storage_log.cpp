// SPDX-License-Identifier: MIT
#include "storage/storage_log.h"

namespace velquist {

Q_LOGGING_CATEGORY(lcStorage, "velquist.storage", QtInfoMsg)

} // namespace velquist
