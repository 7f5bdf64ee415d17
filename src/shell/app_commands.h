// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <optional>
#include <variant>

namespace velquist {

class AppDatabase;
class CloudSync;
class RelayAccount;
class WebSocketManager;

// Why a write the user asked for did not happen.
struct CommandFailure
{
    // The database's description of the error, as shown to the user.
    QString description;
    // The write would have made a second row with the same unique value.
    bool duplicate = false;
};

// What the app views write, and the relay state they show. Every write runs
// off the GUI thread, one after the other in the order asked for (a switch
// flipped twice ends as last set), on a write thread of its own that waits
// for the database's writer. Writes the user
// waits for report a failure; the switches and menu actions are best effort:
// their failures are logged and dropped, and the rows keep showing what the
// table holds. Lives on the GUI thread.
class AppCommands : public QObject
{
    Q_OBJECT

public:
    // `cloudSync` and `webSocketManager` may be null (no registration, no relay
    // sockets).
    AppCommands(AppDatabase &database, RelayAccount &relayAccount, CloudSync *cloudSync,
                WebSocketManager *webSocketManager, QObject *parent = nullptr);
    ~AppCommands() override;

    // Inserts `app` and returns it with its id.
    QCoro::Task<std::variant<WebhookApp, CommandFailure>> createApp(WebhookApp app);
    // Stores a new name and forwarding URL (none turns forwarding off).
    QCoro::Task<std::optional<CommandFailure>> saveSettings(qint64 appId, QString name,
                                                            std::optional<QString> localUrl);
    // The app's row as stored now; none when it is gone or the read failed.
    QCoro::Task<std::optional<WebhookApp>> storedApp(qint64 appId);

    // Best effort.
    void setListening(qint64 appId, bool listening);
    void setForwarding(qint64 appId, bool enabled);
    void clearPayloads(qint64 appId);
    void deleteApp(const WebhookApp &app);

    // Registers the app with the service API and stores the outcome on its
    // row; never throws. Returns at once without a cloud sync.
    QCoro::Task<> registerWithCloud(WebhookApp app);

    // The relay account's base id, for new apps.
    std::optional<QString> baseRelayId() const;
    bool cloudRelayOffline() const;
    // The relay sockets whose states the app list shows; may be null.
    WebSocketManager *relayConnections() const { return m_webSocketManager; }

Q_SIGNALS:
    void cloudRelayOfflineChanged();
    // A best-effort write failed and was dropped (and logged).
    void writeDiscarded(const QString &action);

private:
    template<typename R, typename F>
    QCoro::Task<R> offThread(F work);
    void runBestEffort(const char *action, std::function<void()> write);
    friend struct BestEffortWrite;

    AppDatabase &m_database;
    // One thread: the writes keep their order. Its end waits for the writes
    // still queued, before the database goes.
    QThreadPool m_writes;
    RelayAccount &m_relayAccount;
    CloudSync *m_cloudSync;
    WebSocketManager *m_webSocketManager;
};

} // namespace velquist
