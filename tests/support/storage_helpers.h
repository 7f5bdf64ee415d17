#pragma once

// SPDX-License-Identifier: MIT
// Raw-SQL helpers and a task runner for tests of the storage layer and above.

#include "storage/database_pool.h"
#include "support/record_builders.h"

#include <QByteArray>
#include <QDateTime>
#include <QTemporaryDir>
#include <QVariant>

#include <QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>

namespace velquist::testing {

// Runs statements on the writer in one transaction.
inline void execute(DatabasePool &pool, const QByteArray &sql)
{
    pool.write([&](Connection &db) { db.execute(sql.constData()); });
}

// The first column of the first row, read on a reader: an integer, a double,
// a text, or an invalid QVariant for NULL or no row.
inline QVariant queryValue(DatabasePool &pool, const QByteArray &sql)
{
    return pool.read([&](Connection &db) -> QVariant {
        Statement statement = db.prepare(sql);
        if (!statement.step())
            return {};
        switch (statement.columnType(0)) {
        case Statement::ColumnType::integer:
            return statement.int64(0);
        case Statement::ColumnType::real:
            return statement.real(0);
        case Statement::ColumnType::null:
            return {};
        default:
            return statement.text(0);
        }
    });
}

inline qint64 count(DatabasePool &pool, const QByteArray &sql)
{
    return queryValue(pool, sql).toLongLong();
}

// Runs a task to its end in a nested event loop, like QCoro::waitFor, but
// rethrows what the task threw (QCoro::waitFor would wait forever).
template<typename T>
T waitForTask(QCoro::Task<T> task)
{
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    auto run = [&]() -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>)
                co_await std::move(task);
            else
                value.emplace(co_await std::move(task));
        } catch (...) {
            error = std::current_exception();
        }
    };
    QCoro::waitFor(run());
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*value);
}

} // namespace velquist::testing
