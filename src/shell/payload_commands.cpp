// SPDX-License-Identifier: MIT
#include "shell/payload_commands.h"

#include "shell/shell_log.h"
#include "storage/app_database.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <type_traits>

namespace velquist {

namespace {

// Runs `job` on the database's workers; its result, or none when it threw
// (logged under `what`).
template<typename Job>
QCoro::Task<std::optional<std::invoke_result_t<Job>>> onWorkers(AppDatabase &database, const char *what, Job job)
{
    using R = std::invoke_result_t<Job>;
    // The job runs on the writer's worker pool; DatabaseError and std::exception are caught inside
    // the worker and turned into none, so they never reach the awaiting coroutine.
    QFuture<std::optional<R>> future =
        QtConcurrent::run(&database.writer().workers(), [job = std::move(job), what]() -> std::optional<R> {
            try {
                return job();
            } catch (const DatabaseError &error) {
                qCWarning(lcShell, "%s failed: %s", what, qUtf8Printable(error.description()));
            } catch (const std::exception &error) {
                qCWarning(lcShell, "%s failed: %s", what, error.what());
            }
            // This line is reached only after a caught failure; the extra optional layer keeps a
            // failure apart from a job whose own result is empty.
            return std::nullopt;
        });
    co_return co_await std::move(future);
}

} // namespace

PayloadCommands::PayloadCommands(AppDatabase &database) : m_database(database) {}

QCoro::Task<std::optional<Payload>> PayloadCommands::payload(qint64 id)
{
    AppDatabase &database = m_database;
    // The lambda captures the database reference rather than reaching m_database through this, so
    // the job never touches the PayloadCommands object.
    auto read = [&database, id] { return database.payload(id); };
    const std::optional<std::optional<Payload>> found = co_await onWorkers(database, "Reading a payload", read);
    // There are two layers: outer none means the read threw, inner none means no such row;
    // value_or folds both into none.
    co_return found.value_or(std::nullopt);
}

QCoro::Task<bool> PayloadCommands::deletePayload(qint64 id)
{
    AppDatabase &database = m_database;
    auto remove = [&database, id] {
        // Only the id is set; the rest of the Payload stays default.
        Payload payload;
        payload.id = id;
        return database.deletePayload(payload);
    };
    const std::optional<bool> deleted = co_await onWorkers(database, "Deleting a payload", remove);
    co_return deleted.value_or(false);
}

QCoro::Task<int> PayloadCommands::deletePayloads(QList<qint64> ids)
{
    AppDatabase &database = m_database;
    // One short write per row keeps each turn of the writer short.
    auto removeEach = [&database, ids] {
        int deleted = 0;
        // Each row gets its own delete; for example, ids {3, 4, 5} with 4 already gone gives 2.
        for (const qint64 id : ids) {
            Payload payload;
            payload.id = id;
            deleted += database.deletePayload(payload) ? 1 : 0;
        }
        return deleted;
    };
    const std::optional<int> deleted = co_await onWorkers(database, "Deleting payloads", removeEach);
    // A thrown failure reports 0, even if earlier rows in the loop were already deleted.
    co_return deleted.value_or(0);
}

} // namespace velquist
