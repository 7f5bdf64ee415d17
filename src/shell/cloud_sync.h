// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"

#include <QCoroTask>
#include <QList>
#include <QObject>

#include <memory>

namespace velquist {

class AppDatabase;
class NetworkSession;
class RelayAccount;
class WebSocketManager;

// Registers apps with the service API (through a network session of its own) and keeps one relay socket open for
// every listening, registered app. Lives on the GUI thread, beside the state
// that feeds it the apps list.
class CloudSync : public QObject
{
    Q_OBJECT
    Q_PROPERTY(
        bool isRegisteringCloud READ isRegisteringCloud WRITE setIsRegisteringCloud NOTIFY isRegisteringCloudChanged)

public:
    CloudSync(AppDatabase &database, RelayAccount &relayAccount, WebSocketManager &webSocketManager,
              QObject *parent = nullptr);
    ~CloudSync() override;

    // One flag for all registrations: true from the start of one past its
    // guards until the first of those in flight ends.
    bool isRegisteringCloud() const { return m_isRegisteringCloud; }
    void setIsRegisteringCloud(bool registering);

    // Registers one app with the service API and stores the outcome on its
    // row. Never throws.
    QCoro::Task<> registerAppWithCloud(WebhookApp app);
    // Starts a registration for every app of `apps` not yet registered, all
    // at once.
    void retryPendingCloudRegistrations(const QList<WebhookApp> &apps);
    // Opens a relay socket for every listening, registered app and closes
    // the others (connects first). Does nothing while the relay is offline.
    void syncWebSocketConnections(const QList<WebhookApp> &apps);

Q_SIGNALS:
    void isRegisteringCloudChanged();

private:
    void markRegistrationFailed(qint64 appId);

    AppDatabase &m_database;
    RelayAccount &m_relayAccount;
    WebSocketManager &m_webSocketManager;
    bool m_isRegisteringCloud = false;
    std::unique_ptr<NetworkSession> m_session;
};

} // namespace velquist
