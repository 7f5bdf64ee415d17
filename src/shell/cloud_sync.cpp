// SPDX-License-Identifier: MIT
#include "shell/cloud_sync.h"

#include "capture/api_client.h"
#include "capture/relay_account.h"
#include "capture/service_endpoints.h"
#include "capture/web_socket_manager.h"
#include "core/console_line.h"
#include "net/network_session.h"
#include "shell/failures.h"
#include "shell/shell_log.h"
#include "storage/app_database.h"

#include <QPointer>
#include <QSet>

namespace velquist {

CloudSync::CloudSync(AppDatabase &database, RelayAccount &relayAccount, WebSocketManager &webSocketManager,
                     QObject *parent)
    : QObject(parent),
      m_database(database),
      m_relayAccount(relayAccount),
      m_webSocketManager(webSocketManager),
      m_session(std::make_unique<NetworkSession>(QStringLiteral("CloudSync")))
{
}

CloudSync::~CloudSync() = default;

// Equal values do not notify, so several registrations setting true in turn emit once.
void CloudSync::setIsRegisteringCloud(bool registering)
{
    if (m_isRegisteringCloud == registering)
        return;
    m_isRegisteringCloud = registering;
    Q_EMIT isRegisteringCloudChanged();
}

QCoro::Task<> CloudSync::registerAppWithCloud(WebhookApp app)
{
    // Each guard logs and returns before the flag or the row is touched, so a skipped app keeps
    // its status and a later retry picks it up again.
    if (!app.id) {
        writeConsoleLine(QStringLiteral("CloudReg: skipped \u2014 app has no id"));
        co_return;
    }
    const std::optional<QString> baseRelayId = m_relayAccount.baseRelayId();
    if (!baseRelayId) {
        writeConsoleLine(QStringLiteral("CloudReg: skipped \u2014 no base_relay_id"));
        co_return;
    }
    const std::optional<QString> authToken = m_relayAccount.authToken();
    if (!authToken) {
        writeConsoleLine(QStringLiteral("CloudReg: skipped \u2014 no auth_token"));
        co_return;
    }

    // Set only once all guards pass. With several calls in flight, the first to end clears it
    // while the others still run.
    setIsRegisteringCloud(true);
    writeConsoleLine(QStringLiteral("CloudReg: registering %1 (id=%2)...").arg(app.slug).arg(*app.id));

    // The program keeps this object for the whole run, but a test may drop it
    // while a call is out.
    QPointer<CloudSync> self(this);
    const APIClient client(*m_session, apiBaseURL());
    // Any app type other than incoming is sent as "outgoing".
    const QString appType =
        app.appType == WebhookApp::AppType::incoming ? QStringLiteral("incoming") : QStringLiteral("outgoing");
    std::optional<AppRegistrationResponse> response;
    QString failure;
    // A failed call is kept as text instead of propagating, which keeps the no-throw promise for
    // detached callers.
    try {
        response = co_await client.registerApp(*baseRelayId, app.slug, appType, *authToken);
    } catch (const std::exception &error) {
        failure = errorDescription(error);
    }
    if (!self)
        co_return;

    if (response) {
        try {
            // Storing the relay id and URL is what makes the app registered. A store failure is
            // logged and the row is marked failed instead.
            m_database.markCloudRegistered(*app.id, response->relayId, response->relayUrl);
            m_relayAccount.setCloudRelayOffline(false);
            writeConsoleLine(QStringLiteral("CloudReg: registered %1 \u2192 %2").arg(app.slug, response->relayUrl));
        } catch (const std::exception &error) {
            writeConsoleLine(
                QStringLiteral("CloudReg: failed for %1 \u2014 %2").arg(app.slug, errorDescription(error)));
            markRegistrationFailed(*app.id);
        }
    } else {
        writeConsoleLine(QStringLiteral("CloudReg: failed for %1 \u2014 %2").arg(app.slug, failure));
        markRegistrationFailed(*app.id);
    }
    setIsRegisteringCloud(false);
}

void CloudSync::markRegistrationFailed(qint64 appId)
{
    // Best effort: a database failure here is only logged at debug level.
    try {
        m_database.setCloudStatus(WebhookApp::CloudStatus::failed, appId);
    } catch (const DatabaseError &error) {
        // The row keeps its earlier status; nothing else to do.
        qCDebug(lcShell).noquote() << "app" << appId << "not marked failed:" << error.description();
    }
}

void CloudSync::retryPendingCloudRegistrations(const QList<WebhookApp> &apps)
{
    QList<WebhookApp> pending;
    for (const WebhookApp &app : apps) {
        // Anything not registered is retried, including apps already marked failed.
        if (app.cloudStatus != WebhookApp::CloudStatus::registered)
            pending.append(app);
    }
    if (pending.isEmpty())
        return;
    writeConsoleLine(QStringLiteral("CloudReg: retrying %1 pending app(s)").arg(pending.size()));
    // Each task runs to its first wait at once, so the "registering" lines come
    // out in list order and every call is in flight together.
    for (const WebhookApp &app : std::as_const(pending))
        registerAppWithCloud(app);
}

void CloudSync::syncWebSocketConnections(const QList<WebhookApp> &apps)
{
    // While offline, nothing is connected or disconnected, so existing sockets stay as they are.
    if (m_relayAccount.cloudRelayOffline())
        return;
    QSet<QString> wanted;
    for (const WebhookApp &app : apps) {
        if (app.isListening && app.cloudStatus == WebhookApp::CloudStatus::registered)
            wanted.insert(app.slug);
    }
    QSet<QString> active;
    const auto states = m_webSocketManager.connectionStates();
    for (auto it = states.cbegin(); it != states.cend(); ++it) {
        // Any state other than disconnected counts as active, so a socket still connecting is not
        // opened again.
        if (it.value() != WebSocketManager::ConnectionState::disconnected)
            active.insert(it.key());
    }
    // Example: wanted {a, b} and active {b, c} connect a, then disconnect c.
    for (const QString &slug : std::as_const(wanted)) {
        if (!active.contains(slug))
            m_webSocketManager.connect(slug);
    }
    for (const QString &slug : std::as_const(active)) {
        if (!wanted.contains(slug))
            m_webSocketManager.disconnect(slug);
    }
}

} // namespace velquist
