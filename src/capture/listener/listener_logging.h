// SPDX-License-Identifier: MIT
#pragma once

#include <QLoggingCategory>

namespace velquist::listener_detail {

Q_DECLARE_LOGGING_CATEGORY(lcListener)

} // namespace velquist::listener_detail
