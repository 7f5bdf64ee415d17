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
#include <QtConcurrent/QtConcurrentRun>

#include <exception>

namespace velquist {

namespace {

template<typename R>
struct Outcome
{
    std::optional<R> value;
    std::exception_ptr error;
};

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

QCoro::Task<> bestEffort(QFuture<std::exception_ptr> done, const char *action)
{
    const std::exception_ptr error = co_await std::move(done);
    if (error)
        logDiscardedFailure(lcShell(), action, error);
}

} // namespace

AppCommands::AppCommands(AppDatabase &database, RelayAccount &relayAccount, CloudSync *cloudSync,
                         WebSocketManager *webSocketManager, QObject *parent)
    : QObject(parent),
      m_database(database),
      m_relayAccount(relayAccount),
      m_cloudSync(cloudSync),
      m_webSocketManager(webSocketManager)
{
    connect(&m_relayAccount, &RelayAccount::cloudRelayOfflineChanged, this, &AppCommands::cloudRelayOfflineChanged);
}

AppCommands::~AppCommands() = default;

// Runs `work` on the database's workers; the awaiting coroutine resumes on its
// own thread. Throws what `work` threw.
template<typename R, typename F>
QCoro::Task<R> AppCommands::offThread(F work)
{
    QFuture<Outcome<R>> running = QtConcurrent::run(&m_database.writer().workers(), [work = std::move(work)] {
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
    co_return std::move(*outcome.value);
}

QCoro::Task<std::variant<WebhookApp, CommandFailure>> AppCommands::createApp(WebhookApp app)
{
    AppDatabase &database = m_database;
    try {
        app.id = co_await offThread<qint64>([&database, app] { return database.insertApp(app); });
    } catch (...) {
        co_return failureOf(std::current_exception());
    }
    co_return app;
}

QCoro::Task<std::optional<CommandFailure>> AppCommands::saveSettings(qint64 appId, QString name,
                                                                     std::optional<QString> localUrl)
{
    AppDatabase &database = m_database;
    try {
        co_await offThread<bool>([&database, appId, name, localUrl] {
            database.updateAppSettings(appId, name, localUrl);
            return true;
        });
    } catch (...) {
        co_return failureOf(std::current_exception());
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<WebhookApp>> AppCommands::storedApp(qint64 appId)
{
    try {
        co_return co_await m_database.writer().asyncRead(
            [appId](Connection &db) { return queries::appById(db, appId); });
    } catch (...) {
        logDiscardedFailure(lcShell(), "reading an app", std::current_exception());
    }
    co_return std::nullopt;
}

void AppCommands::runBestEffort(const char *action, std::function<void()> write)
{
    QFuture<std::exception_ptr> done =
        QtConcurrent::run(&m_database.writer().workers(), [write = std::move(write)]() -> std::exception_ptr {
            try {
                write();
            } catch (...) {
                return std::current_exception();
            }
            return nullptr;
        });
    runDetached(bestEffort(std::move(done), action), lcShell(), action);
}

void AppCommands::setListening(qint64 appId, bool listening)
{
    AppDatabase &database = m_database;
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
    runBestEffort("deleteApp", [&database, app] { database.deleteApp(app); });
}

QCoro::Task<> AppCommands::registerWithCloud(WebhookApp app)
{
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
