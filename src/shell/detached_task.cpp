// SPDX-License-Identifier: MIT
#include "shell/detached_task.h"

#include "shell/failures.h"

namespace velquist {

namespace {

QCoro::Task<> guarded(QCoro::Task<> task, const QLoggingCategory &category, const char *what)
{
    try {
        co_await std::move(task);
    } catch (...) {
        logDiscardedFailure(category, what, std::current_exception());
    }
}

} // namespace

void runDetached(QCoro::Task<> task, const QLoggingCategory &category, const char *what)
{
    // QCoro tasks start at once; the dropped handle leaves the coroutine
    // running, and it frees itself when it ends.
    guarded(std::move(task), category, what);
}

} // namespace velquist
