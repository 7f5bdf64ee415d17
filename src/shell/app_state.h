// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"
#include "shell/app_route.h"
#include "shell/app_services.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <memory>
#include <optional>

namespace velquist {

class ApplicationActivation;
class CloudSync;
class ObservationHandle;
class PayloadNotificationHandling;

// The desktop application's one state object, confined to the GUI thread.
// It keeps the apps list equal to table "app" and holds what the main window
// shows: selection, navigation and the command tokens. It owns the services
// of the capture path (AppServices) and the cloud registration and relay sync
// (CloudSync), and feeds the latter every delivered apps list. Every setter
// stores an equal value silently and notifies only on change.
class AppState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<velquist::WebhookApp> apps READ apps NOTIFY appsChanged)
    Q_PROPERTY(
        std::optional<qint64> selectedAppId READ selectedAppId WRITE setSelectedAppId NOTIFY selectedAppIdChanged)
    Q_PROPERTY(std::optional<qint64> selectedPayloadId READ selectedPayloadId WRITE setSelectedPayloadId NOTIFY
                   selectedPayloadIdChanged)
    Q_PROPERTY(bool isShowingCreation READ isShowingCreation WRITE setIsShowingCreation NOTIFY isShowingCreationChanged)
    Q_PROPERTY(QUuid payloadSearchFocusToken READ payloadSearchFocusToken WRITE setPayloadSearchFocusToken NOTIFY
                   payloadSearchFocusTokenChanged)
    Q_PROPERTY(QUuid replaySelectionToken READ replaySelectionToken WRITE setReplaySelectionToken NOTIFY
                   replaySelectionTokenChanged)
    Q_PROPERTY(
        bool isRegisteringCloud READ isRegisteringCloud WRITE setIsRegisteringCloud NOTIFY isRegisteringCloudChanged)
    Q_PROPERTY(bool hasListeningApps READ hasListeningApps NOTIFY appsChanged)

public:
    struct Options
    {
        // The local capture port; tests use their own.
        quint16 listenerPort = 8747;
        // Navigation's way to the desktop; none does nothing there.
        ApplicationActivation *activation = nullptr;
    };

    // Takes the opened database, builds the services, starts the apps
    // observation and the local listener.
    explicit AppState(std::unique_ptr<AppDatabase> database, Options options, QObject *parent = nullptr);
    explicit AppState(std::unique_ptr<AppDatabase> database, QObject *parent = nullptr);
    ~AppState() override;

    const QList<WebhookApp> &apps() const { return m_apps; }
    std::optional<qint64> selectedAppId() const { return m_selectedAppId; }
    std::optional<qint64> selectedPayloadId() const { return m_selectedPayloadId; }
    bool isShowingCreation() const { return m_isShowingCreation; }
    std::optional<AppRoute> lastRoute() const { return m_lastRoute; }
    QUuid payloadSearchFocusToken() const { return m_payloadSearchFocusToken; }
    QUuid replaySelectionToken() const { return m_replaySelectionToken; }
    bool isRegisteringCloud() const;
    QObject *notificationCoordinator() const { return m_notificationCoordinator.data(); }

    void setSelectedAppId(std::optional<qint64> id);
    void setSelectedPayloadId(std::optional<qint64> id);
    void setIsShowingCreation(bool showing);
    void setPayloadSearchFocusToken(const QUuid &token);
    void setReplaySelectionToken(const QUuid &token);
    void setIsRegisteringCloud(bool registering);
    // Held weakly.
    void setNotificationCoordinator(QObject *coordinator);

    // The services of the capture path, built once and kept for the run.
    AppServices &services() const { return *m_services; }
    AppDatabase &database() const { return m_services->database(); }
    RelayAccount &relayAccount() const { return m_services->relayAccount(); }
    PayloadIngester &ingester() const { return m_services->ingester(); }
    WebSocketManager &webSocketManager() const { return m_services->webSocketManager(); }
    LocalListener &localListener() const { return m_services->localListener(); }
    MCPProcessManager &mcpManager() const { return m_services->mcpManager(); }
    ReplayService &replayService() const { return m_services->replayService(); }
    PayloadReads &payloadReads() const { return m_services->payloadReads(); }
    // Cloud registration and relay sync; the three operations below and the
    // isRegisteringCloud property forward to it.
    CloudSync &cloudSync() const { return *m_cloudSync; }

    // The app whose id is selectedAppId, if the list holds it.
    std::optional<WebhookApp> selectedApp() const;
    bool hasListeningApps() const;

    void applyAppsUpdate(const QList<WebhookApp> &apps);
    void navigate(const AppRoute &route);
    void selectPayload(const std::optional<Payload> &payload);
    // Hands the announcer of stored payloads to the ingester.
    void setPayloadNotifier(std::shared_ptr<PayloadNotificationHandling> notifier);

    // Registers one app with the service API and stores the outcome on its
    // row. Never throws.
    QCoro::Task<> registerAppWithCloud(WebhookApp app);
    // Starts a registration for every app of the list not yet registered,
    // all at once.
    void retryPendingCloudRegistrations();
    // Opens a relay socket for every listening, registered app and closes
    // the others (connects first).
    void syncWebSocketConnections(const QList<WebhookApp> &apps);

Q_SIGNALS:
    void appsChanged();
    void selectedAppIdChanged();
    void selectedPayloadIdChanged();
    void selectedAppChanged();
    void isShowingCreationChanged();
    void lastRouteChanged();
    void payloadSearchFocusTokenChanged();
    void replaySelectionTokenChanged();
    void isRegisteringCloudChanged();
    void notificationCoordinatorChanged();
    void appObservationChanged();

private:
    void startObservingApps();
    void setApps(const QList<WebhookApp> &apps);
    void setLastRoute(const std::optional<AppRoute> &route);
    void applyWhenProvisioned(const QList<WebhookApp> &apps);

    // Declaration order is destruction order in reverse: the services outlive
    // the sync and the observation that use them.
    QList<WebhookApp> m_apps;
    std::optional<qint64> m_selectedAppId;
    std::optional<qint64> m_selectedPayloadId;
    bool m_isShowingCreation = false;
    std::optional<AppRoute> m_lastRoute;
    QUuid m_payloadSearchFocusToken;
    QUuid m_replaySelectionToken;
    std::unique_ptr<AppServices> m_services;
    std::unique_ptr<CloudSync> m_cloudSync;
    std::unique_ptr<ObservationHandle> m_appObservation;
    QPointer<QObject> m_notificationCoordinator;
    // Delivered while the relay account was still provisioning.
    QList<QList<WebhookApp>> m_heldAppsUpdates;
    ApplicationActivation *m_activation;
};

} // namespace velquist

Q_DECLARE_METATYPE(std::optional<qint64>)
