// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"
#include "shell/app_route.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <optional>

namespace velquist {

class ApplicationActivation;

// The desktop application's one state object, confined to the GUI thread.
// It holds the apps list it is given (the program feeds it table "app"
// through an AppsObserver) and what the main window shows: selection,
// navigation and the command tokens. It owns no services. Every setter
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
        // Navigation's way to the desktop; none does nothing there.
        ApplicationActivation *activation = nullptr;
    };

    explicit AppState(Options options, QObject *parent = nullptr);
    explicit AppState(QObject *parent = nullptr);
    ~AppState() override;

    const QList<WebhookApp> &apps() const { return m_apps; }
    std::optional<qint64> selectedAppId() const { return m_selectedAppId; }
    std::optional<qint64> selectedPayloadId() const { return m_selectedPayloadId; }
    bool isShowingCreation() const { return m_isShowingCreation; }
    std::optional<AppRoute> lastRoute() const { return m_lastRoute; }
    QUuid payloadSearchFocusToken() const { return m_payloadSearchFocusToken; }
    QUuid replaySelectionToken() const { return m_replaySelectionToken; }
    // Whether a cloud registration is in flight (the program mirrors its
    // cloud sync's flag here).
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

    // The app whose id is selectedAppId, if the list holds it.
    std::optional<WebhookApp> selectedApp() const;
    bool hasListeningApps() const;

    // A new apps list: a selected app that left it gives way to the first
    // app (none when empty), and the selected payload is cleared with it.
    void applyAppsUpdate(const QList<WebhookApp> &apps);
    void navigate(const AppRoute &route);
    void selectPayload(const std::optional<Payload> &payload);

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

private:
    void setApps(const QList<WebhookApp> &apps);
    void setLastRoute(const std::optional<AppRoute> &route);

    QList<WebhookApp> m_apps;
    std::optional<qint64> m_selectedAppId;
    std::optional<qint64> m_selectedPayloadId;
    bool m_isShowingCreation = false;
    std::optional<AppRoute> m_lastRoute;
    QUuid m_payloadSearchFocusToken;
    QUuid m_replaySelectionToken;
    bool m_isRegisteringCloud = false;
    QPointer<QObject> m_notificationCoordinator;
    ApplicationActivation *m_activation;
};

} // namespace velquist

Q_DECLARE_METATYPE(std::optional<qint64>)
