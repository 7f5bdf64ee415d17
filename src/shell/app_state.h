#pragma once

#include "shell/app_route.h"
#include "core/records.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <memory>
#include <optional>

namespace velquist {

class AppDatabase;
class ApplicationActivation;
class LocalListener;
class MCPProcessManager;
class ObservationHandle;
class PayloadIngester;
class PayloadNotificationHandling;
class RelayAccount;
class WebSocketManager;

// The desktop application's one state object, confined to the GUI thread.
// It keeps the apps list equal to table "app", holds what the main window
// shows, and owns the services of the capture path. Every setter stores an
// equal value silently and notifies only on change.
class AppState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<velquist::WebhookApp> apps READ apps NOTIFY appsChanged)
    Q_PROPERTY(std::optional<qint64> selectedAppId READ selectedAppId WRITE setSelectedAppId NOTIFY
                   selectedAppIdChanged)
    Q_PROPERTY(std::optional<qint64> selectedPayloadId READ selectedPayloadId WRITE setSelectedPayloadId NOTIFY
                   selectedPayloadIdChanged)
    Q_PROPERTY(bool isShowingCreation READ isShowingCreation WRITE setIsShowingCreation NOTIFY
                   isShowingCreationChanged)
    Q_PROPERTY(QUuid payloadSearchFocusToken READ payloadSearchFocusToken WRITE setPayloadSearchFocusToken NOTIFY
                   payloadSearchFocusTokenChanged)
    Q_PROPERTY(QUuid replaySelectionToken READ replaySelectionToken WRITE setReplaySelectionToken NOTIFY
                   replaySelectionTokenChanged)
    Q_PROPERTY(bool isRegisteringCloud READ isRegisteringCloud WRITE setIsRegisteringCloud NOTIFY
                   isRegisteringCloudChanged)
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
    bool isRegisteringCloud() const { return m_isRegisteringCloud; }
    QObject *notificationCoordinator() const { return m_notificationCoordinator.data(); }

    void setSelectedAppId(std::optional<qint64> id);
    void setSelectedPayloadId(std::optional<qint64> id);
    void setIsShowingCreation(bool showing);
    void setPayloadSearchFocusToken(const QUuid &token);
    void setReplaySelectionToken(const QUuid &token);
    void setIsRegisteringCloud(bool registering);
    // Held weakly.
    void setNotificationCoordinator(QObject *coordinator);

    AppDatabase &database() const { return *m_database; }
    RelayAccount &relayAccount() const { return *m_relayAccount; }
    PayloadIngester &ingester() const { return *m_ingester; }
    WebSocketManager &webSocketManager() const { return *m_webSocketManager; }
    LocalListener &localListener() const { return *m_localListener; }
    MCPProcessManager &mcpManager() const { return *m_mcpManager; }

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
    // Starts a registration for every app not yet registered, all at once.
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
    void markRegistrationFailed(qint64 appId);

    // Declaration order is destruction order in reverse: the database outlives
    // everything that uses it.
    QList<WebhookApp> m_apps;
    std::optional<qint64> m_selectedAppId;
    std::optional<qint64> m_selectedPayloadId;
    bool m_isShowingCreation = false;
    std::optional<AppRoute> m_lastRoute;
    QUuid m_payloadSearchFocusToken;
    QUuid m_replaySelectionToken;
    std::unique_ptr<MCPProcessManager> m_mcpManager;
    std::unique_ptr<AppDatabase> m_database;
    std::unique_ptr<RelayAccount> m_relayAccount;
    std::unique_ptr<PayloadIngester> m_ingester;
    std::unique_ptr<WebSocketManager> m_webSocketManager;
    std::unique_ptr<LocalListener> m_localListener;
    std::unique_ptr<ObservationHandle> m_appObservation;
    QPointer<QObject> m_notificationCoordinator;
    bool m_isRegisteringCloud = false;
    ApplicationActivation *m_activation;
};

} // namespace velquist

Q_DECLARE_METATYPE(std::optional<qint64>)
