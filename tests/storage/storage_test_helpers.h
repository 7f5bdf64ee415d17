#pragma once

// Small builders and raw-SQL helpers shared by the storage tests.

#include "storage/database_pool.h"
#include "core/records.h"

#include <QByteArray>
#include <QDateTime>
#include <QTemporaryDir>
#include <QVariant>

#include <QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>

namespace velquist::testing {

inline QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

inline WebhookApp makeApp(const QString &slug)
{
    WebhookApp app;
    app.name = QStringLiteral("App ") + slug;
    app.slug = slug;
    app.appType = WebhookApp::AppType::incoming;
    app.baseRelayId = QStringLiteral("base-1");
    app.localUrl = QStringLiteral("http://127.0.0.1:3000/hooks");
    app.createdAt = utc(2025, 1, 2, 3, 4, 5, 678);
    return app;
}

inline Payload makePayload(qint64 appId, const QDateTime &receivedAt, std::optional<qint64> parentId = {})
{
    Payload payload;
    payload.appId = appId;
    payload.method = QStringLiteral("POST");
    payload.headers = QStringLiteral(R"({"content-type":"application\/json"})");
    payload.body = QStringLiteral(R"({"type":"push"})");
    payload.eventType = QStringLiteral("push");
    payload.receivedAt = receivedAt;
    payload.parentId = parentId;
    return payload;
}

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
