// SPDX-License-Identifier: MIT
#include "shell/app_state.h"

#include "capture/local_listener.h"
#include "capture/payload_ingester.h"
#include "capture/relay_account.h"
#include "core/console_line.h"
#include "shell/application_activation.h"
#include "shell/cloud_sync.h"
#include "storage/app_database.h"
#include "storage/queries.h"
#include "storage/value_observation.h"

namespace velquist {

AppState::AppState(std::unique_ptr<AppDatabase> database, Options options, QObject *parent)
    : QObject(parent), m_activation(options.activation)
{
    m_payloadSearchFocusToken = QUuid::createUuid();
    m_replaySelectionToken = QUuid::createUuid();
    m_services = std::make_unique<AppServices>(std::move(database), AppServices::Options{options.listenerPort});
    m_cloudSync =
        std::make_unique<CloudSync>(m_services->database(), m_services->relayAccount(), m_services->webSocketManager());
    connect(m_cloudSync.get(), &CloudSync::isRegisteringCloudChanged, this, &AppState::isRegisteringCloudChanged);
    connect(&relayAccount(), &RelayAccount::provisioningFinished, this, [this] {
        const QList<QList<WebhookApp>> held = std::exchange(m_heldAppsUpdates, {});
        for (const QList<WebhookApp> &apps : held)
            applyAppsUpdate(apps);
    });
    startObservingApps();
    m_services->localListener().start();
}

AppState::AppState(std::unique_ptr<AppDatabase> database, QObject *parent)
    : AppState(std::move(database), Options{}, parent)
{
}

AppState::~AppState()
{
    // No more deliveries while the services go away.
    m_appObservation.reset();
}

void AppState::startObservingApps()
{
    m_appObservation = observeValue<QList<WebhookApp>>(
        database().writer(), {QStringLiteral("app")}, this, [](Connection &db) { return queries::allApps(db); },
        [this](const QList<WebhookApp> &apps) {
            // Applied in a later GUI-thread task, also the first value; a task
            // still queued when the state goes away is dropped with it.
            QMetaObject::invokeMethod(
                this, [this, apps] { applyWhenProvisioned(apps); }, Qt::QueuedConnection);
        },
        [](const DatabaseError &error) {
            writeConsoleLine(QStringLiteral("App observation error: ") + error.description());
        });
    Q_EMIT appObservationChanged();
}

void AppState::applyWhenProvisioned(const QList<WebhookApp> &apps)
{
    // The first registrations and relay sync need the credentials, which the
    // secret store may still be reading: lists wait for it, in order.
    if (relayAccount().isProvisioning()) {
        m_heldAppsUpdates.append(apps);
        return;
    }
    applyAppsUpdate(apps);
}

// --- Properties ---------------------------------------------------------------

void AppState::setApps(const QList<WebhookApp> &apps)
{
    if (m_apps == apps)
        return;
    const std::optional<WebhookApp> selectedBefore = selectedApp();
    m_apps = apps;
    Q_EMIT appsChanged();
    if (selectedApp() != selectedBefore)
        Q_EMIT selectedAppChanged();
}

void AppState::setSelectedAppId(std::optional<qint64> id)
{
    if (m_selectedAppId == id)
        return;
    m_selectedAppId = id;
    Q_EMIT selectedAppIdChanged();
    Q_EMIT selectedAppChanged();
}

void AppState::setSelectedPayloadId(std::optional<qint64> id)
{
    if (m_selectedPayloadId == id)
        return;
    m_selectedPayloadId = id;
    Q_EMIT selectedPayloadIdChanged();
}

void AppState::setIsShowingCreation(bool showing)
{
    if (m_isShowingCreation == showing)
        return;
    m_isShowingCreation = showing;
    Q_EMIT isShowingCreationChanged();
}

void AppState::setLastRoute(const std::optional<AppRoute> &route)
{
    if (m_lastRoute == route)
        return;
    m_lastRoute = route;
    Q_EMIT lastRouteChanged();
}

void AppState::setPayloadSearchFocusToken(const QUuid &token)
{
    if (m_payloadSearchFocusToken == token)
        return;
    m_payloadSearchFocusToken = token;
    Q_EMIT payloadSearchFocusTokenChanged();
}

void AppState::setReplaySelectionToken(const QUuid &token)
{
    if (m_replaySelectionToken == token)
        return;
    m_replaySelectionToken = token;
    Q_EMIT replaySelectionTokenChanged();
}

void AppState::setNotificationCoordinator(QObject *coordinator)
{
    if (m_notificationCoordinator.data() == coordinator)
        return;
    m_notificationCoordinator = coordinator;
    Q_EMIT notificationCoordinatorChanged();
}

std::optional<WebhookApp> AppState::selectedApp() const
{
    if (!m_selectedAppId)
        return std::nullopt;
    for (const WebhookApp &app : m_apps) {
        if (app.id == m_selectedAppId)
            return app;
    }
    return std::nullopt;
}

bool AppState::hasListeningApps() const
{
    return std::any_of(m_apps.cbegin(), m_apps.cend(), [](const WebhookApp &app) { return app.isListening; });
}

// --- Apps list, selection and navigation -------------------------------------

void AppState::applyAppsUpdate(const QList<WebhookApp> &apps)
{
    const bool firstLoad = m_apps.isEmpty() && !apps.isEmpty();
    setApps(apps);
    if (m_selectedAppId) {
        const bool stillThere =
            std::any_of(apps.cbegin(), apps.cend(), [&](const WebhookApp &app) { return app.id == m_selectedAppId; });
        if (!stillThere) {
            setSelectedAppId(apps.isEmpty() ? std::nullopt : apps.first().id);
            setSelectedPayloadId(std::nullopt);
        }
    }
    syncWebSocketConnections(apps);
    if (firstLoad)
        retryPendingCloudRegistrations();
}

void AppState::navigate(const AppRoute &route)
{
    setLastRoute(route);
    setSelectedAppId(route.appId);
    setSelectedPayloadId(route.kind == AppRoute::Kind::payload ? std::optional(route.payloadId) : std::nullopt);
    if (m_activation) {
        m_activation->activateIgnoringOtherApps();
        m_activation->frontFirstKeyableWindow();
    }
}

void AppState::selectPayload(const std::optional<Payload> &payload)
{
    setSelectedPayloadId(payload ? payload->id : std::nullopt);
}

void AppState::setPayloadNotifier(std::shared_ptr<PayloadNotificationHandling> notifier)
{
    ingester().setNotifier(std::move(notifier));
}

// --- Cloud registration and relay sync ---------------------------------------

bool AppState::isRegisteringCloud() const
{
    return m_cloudSync->isRegisteringCloud();
}

void AppState::setIsRegisteringCloud(bool registering)
{
    m_cloudSync->setIsRegisteringCloud(registering);
}

QCoro::Task<> AppState::registerAppWithCloud(WebhookApp app)
{
    return m_cloudSync->registerAppWithCloud(std::move(app));
}

void AppState::retryPendingCloudRegistrations()
{
    m_cloudSync->retryPendingCloudRegistrations(m_apps);
}

void AppState::syncWebSocketConnections(const QList<WebhookApp> &apps)
{
    m_cloudSync->syncWebSocketConnections(apps);
}

} // namespace velquist
