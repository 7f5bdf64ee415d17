// SPDX-License-Identifier: MIT
#pragma once

#include <QLoggingCategory>

namespace velquist {

// "velquist.capture": capture, ingest, forwarding, registration and the
// relay client. Debug lines (what fails without a line of its own on
// standard output) are off by default.
Q_DECLARE_LOGGING_CATEGORY(lcCapture)

} // namespace velquist
