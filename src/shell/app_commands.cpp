// SPDX-License-Identifier: MIT
#include "shell/app_commands.h"

#include "capture/relay_account.h"
#include "shell/cloud_sync.h"
#include "shell/detached_task.h"
#include "shell/failures.h"
#include "shell/shell_log.h"
#include "storage/app_database.h"
#include "storage/queries.h"

#include <QCoroFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>

namespace velquist {

namespace {

// Carries either a value or the exception from the write thread back to the awaiting coroutine,
// because the future has to hold a plain value.
template<typename R>
struct Outcome
{
    std::optional<R> value;
    std::exception_ptr error;
};

// Rethrows only to inspect the type: a std::exception yields a description and the duplicate flag,
// and anything else yields only a description.
CommandFailure failureOf(const std::exception_ptr &error)
{
    CommandFailure failure;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &thrown) {
        failure.description = errorDescription(thrown);
        failure.duplicate = isUniqueViolation(thrown);
    } catch (...) {
        failure.description = errorDescription(error);
    }
    return failure;
}

} // namespace

struct BestEffortWrite
{
    // The QPointer is null when AppCommands was destroyed before the write ended; the failure is
    // then only logged, not signalled.
    static QCoro::Task<> finish(QFuture<std::exception_ptr> done, const char *action, QPointer<AppCommands> commands)
    {
        const std::exception_ptr error = co_await std::move(done);
        if (!error)
            co_return;
        logDiscardedFailure(lcShell(), action, error);
        if (commands)
            Q_EMIT commands->writeDiscarded(QString::fromLatin1(action));
    }
};

AppCommands::AppCommands(AppDatabase &database, RelayAccount &relayAccount, CloudSync *cloudSync,
                         WebSocketManager *webSocketManager, QObject *parent)
    : QObject(parent),
      m_database(database),
      m_relayAccount(relayAccount),
      m_cloudSync(cloudSync),
      m_webSocketManager(webSocketManager)
{
    // With a single thread the pool runs queued writes strictly in the order they were submitted.
    m_writes.setMaxThreadCount(1);
    m_writes.setObjectName(QStringLiteral("AppCommands"));
    // Forwards the relay account's change signal under this object's own name.
    connect(&m_relayAccount, &RelayAccount::cloudRelayOfflineChanged, this, &AppCommands::cloudRelayOfflineChanged);
}

AppCommands::~AppCommands() = default;

// Runs `work` on the write thread; the awaiting coroutine resumes on its
// own thread. Throws what `work` threw.
template<typename R, typename F>
QCoro::Task<R> AppCommands::offThread(F work)
{
    // Any exception is caught on the write thread and rethrown below on the thread that awaits.
    QFuture<Outcome<R>> running = QtConcurrent::run(&m_writes, [work = std::move(work)] {
        Outcome<R> outcome;
        try {
            outcome.value = work();
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    Outcome<R> outcome = co_await std::move(running);
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    // value is always set when no error was caught, so dereferencing it here is sound.
    co_return std::move(*outcome.value);
}

QCoro::Task<std::variant<WebhookApp, CommandFailure>> AppCommands::createApp(WebhookApp app)
{
    // Captures the database by reference and not `this`, so the work depends only on the database.
    AppDatabase &database = m_database;
    // The work and its task are made outside the co_await: GCC 12 frees the
    // captures of a lambda that is a temporary of the awaited expression twice.
    auto insert = [&database, app] { return database.insertApp(app); };
    std::variant<WebhookApp, CommandFailure> outcome;
    try {
        QCoro::Task<qint64> inserting = offThread<qint64>(std::move(insert));
        // Only the id comes back from insertApp; every other field is the app as given.
        WebhookApp created = app;
        created.id = co_await std::move(inserting);
        outcome = std::move(created);
    } catch (...) {
        // The duplicate flag lets the caller tell a unique-value clash from other failures.
        outcome = failureOf(std::current_exception());
    }
    co_return outcome;
}

QCoro::Task<std::optional<CommandFailure>> AppCommands::saveSettings(qint64 appId, QString name,
                                                                     std::optional<QString> localUrl)
{
    AppDatabase &database = m_database;
    // Returns true only because offThread needs a value type, and an optional of void is not
    // possible.
    auto update = [&database, appId, name, localUrl] {
        database.updateAppSettings(appId, name, localUrl);
        return true;
    };
    std::optional<CommandFailure> failure;
    try {
        QCoro::Task<bool> updating = offThread<bool>(std::move(update));
        co_await std::move(updating);
    } catch (...) {
        failure = failureOf(std::current_exception());
    }
    co_return failure;
}

QCoro::Task<std::optional<WebhookApp>> AppCommands::storedApp(qint64 appId)
{
    // Reads go through the database writer's asyncRead, not the write pool. A failure is logged
    // and gives none, just like a missing row.
    auto read = [appId](Connection &db) { return queries::appById(db, appId); };
    std::optional<WebhookApp> app;
    try {
        QCoro::Task<std::optional<WebhookApp>> reading = m_database.writer().asyncRead(std::move(read));
        app = co_await std::move(reading);
    } catch (...) {
        logDiscardedFailure(lcShell(), "reading an app", std::current_exception());
    }
    co_return app;
}

void AppCommands::runBestEffort(const char *action, std::function<void()> write)
{
    // The exception is returned as a value, with nullptr for success, so finish can tell the two
    // apart without rethrowing.
    QFuture<std::exception_ptr> done = QtConcurrent::run(&m_writes, [write = std::move(write)]() -> std::exception_ptr {
        try {
            write();
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    });
    // `this` becomes a QPointer inside finish, so the write can outlive the commands object.
    runDetached(BestEffortWrite::finish(std::move(done), action, this), lcShell(), action);
}

void AppCommands::setListening(qint64 appId, bool listening)
{
    AppDatabase &database = m_database;
    // Note that setListening takes the flag first and the id second.
    runBestEffort("setListening", [&database, appId, listening] { database.setListening(listening, appId); });
}

void AppCommands::setForwarding(qint64 appId, bool enabled)
{
    AppDatabase &database = m_database;
    runBestEffort("setForwardingEnabled",
                  [&database, appId, enabled] { database.setForwardingEnabled(enabled, appId); });
}

void AppCommands::clearPayloads(qint64 appId)
{
    AppDatabase &database = m_database;
    runBestEffort("deletePayloads", [&database, appId] { database.deletePayloads(appId); });
}

void AppCommands::deleteApp(const WebhookApp &app)
{
    AppDatabase &database = m_database;
    // The app is copied into the lambda, because the caller's reference may be gone when the
    // queued write runs.
    runBestEffort("deleteApp", [&database, app] { database.deleteApp(app); });
}

QCoro::Task<> AppCommands::registerWithCloud(WebhookApp app)
{
    // Without a cloud sync the task completes at once.
    if (m_cloudSync)
        co_await m_cloudSync->registerAppWithCloud(std::move(app));
}

std::optional<QString> AppCommands::baseRelayId() const
{
    return m_relayAccount.baseRelayId();
}

bool AppCommands::cloudRelayOffline() const
{
    return m_relayAccount.cloudRelayOffline();
}

} // namespace velquist
