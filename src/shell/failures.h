// SPDX-License-Identifier: MIT
#pragma once

#include <QLoggingCategory>
#include <QString>

#include <exception>
#include <utility>

namespace velquist {

// "velquist.views": the diagnostics of models and views (debug lines are off
// by default).
Q_DECLARE_LOGGING_CATEGORY(lcViews)

// What a failed operation tells the user: a database error's description
// ("SQLite error 19: UNIQUE constraint failed: app.slug"), else what().
QString errorDescription(const std::exception &error);
// The same for whatever was thrown.
QString errorDescription(const std::exception_ptr &error);

// Whether `error` is the database refusing a second row with the same unique
// value, read from its extended result code.
bool isUniqueViolation(const std::exception &error);

// Logs a dropped failure under `category` as "<action> failed: <description>".
void logDiscardedFailure(const QLoggingCategory &category, const char *action, const std::exception_ptr &error);

// Runs a best-effort write whose failure changes nothing the user relies on
// (the rows keep showing what the table held): a failure is logged under
// `category` as "<action> failed: <description>" and dropped.
template<typename F>
void discardFailure(const QLoggingCategory &category, const char *action, F &&write) noexcept
{
    try {
        std::forward<F>(write)();
    } catch (...) {
        logDiscardedFailure(category, action, std::current_exception());
    }
}

} // namespace velquist
