// SPDX-License-Identifier: MIT
#include "shell/failures.h"

#include "storage/sqlite.h"

namespace velquist {

// Defined with info as the minimum level, which keeps debug lines off unless enabled.
Q_LOGGING_CATEGORY(lcViews, "velquist.views", QtInfoMsg)

QString errorDescription(const std::exception &error)
{
    // A database error reports its own description rather than what().
    if (const auto *database = dynamic_cast<const DatabaseError *>(&error))
        return database->description();
    return QString::fromUtf8(error.what());
}

QString errorDescription(const std::exception_ptr &error)
{
    try {
        // A null pointer, or a thrown value that is not a std::exception, yields "unknown error".
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &thrown) {
        return errorDescription(thrown);
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

bool isUniqueViolation(const std::exception &error)
{
    const auto *database = dynamic_cast<const DatabaseError *>(&error);
    // Only the extended unique code counts, so other constraint failures, such as NOT NULL, return
    // false.
    return database && database->extendedCode() == DatabaseError::constraintUnique;
}

void logDiscardedFailure(const QLoggingCategory &category, const char *action, const std::exception_ptr &error)
{
    // Checked first, so a disabled category skips rethrowing and building the description.
    if (category.isWarningEnabled())
        QMessageLogger(__FILE__, __LINE__, Q_FUNC_INFO, category.categoryName()).warning().noquote()
            << action << "failed:" << errorDescription(error);
}

} // namespace velquist
