// SPDX-License-Identifier: MIT
#pragma once

#include <QCoroTask>
#include <QLoggingCategory>

namespace velquist {

// Lets `task` run to its end with nobody awaiting it. What it throws is
// logged under `category` as "<what> failed: <description>" instead of
// ending the program. The task must not touch anything that may go away
// before it ends, unless it guards it (a QPointer).
void runDetached(QCoro::Task<> task, const QLoggingCategory &category, const char *what);

} // namespace velquist
