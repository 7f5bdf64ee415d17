// SPDX-License-Identifier: MIT
#include "shell/app_state.h"

#include "shell/application_activation.h"

#include <algorithm>

namespace velquist {

AppState::AppState(Options options, QObject *parent) : QObject(parent), m_activation(options.activation)
{
    // Both command tokens start as distinct random values rather than null. Since setters ignore
    // an equal value, only a token different from the current one notifies.
    m_payloadSearchFocusToken = QUuid::createUuid();
    m_replaySelectionToken = QUuid::createUuid();
}

// Uses default Options, so activation is null and navigate() changes only the state, not the
// desktop.
AppState::AppState(QObject *parent) : AppState(Options{}, parent) {}

AppState::~AppState() = default;

// --- Properties ---------------------------------------------------------------

void AppState::setApps(const QList<WebhookApp> &apps)
{
    if (m_apps == apps)
        return;
    // The resolved app is taken before the swap so selectedAppChanged fires only when it really
    // differs. Example: with id 3 selected, a new list that edits row 3 or drops it notifies,
    // while a list changing only other rows does not.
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
    // Emitted on every id change without comparing the resolved apps, so moving between two ids
    // that are both missing from the list still notifies.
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

void AppState::setIsRegisteringCloud(bool registering)
{
    if (m_isRegisteringCloud == registering)
        return;
    m_isRegisteringCloud = registering;
    Q_EMIT isRegisteringCloudChanged();
}

void AppState::setNotificationCoordinator(QObject *coordinator)
{
    // Compares the guarded pointer's current target, so after a coordinator is destroyed, setting
    // null emits nothing.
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
        // Both ids are optionals here. An app without an id never matches, because the selection
        // holds a value at this point.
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
    // Stored first so the checks below read the new list. Example: with 5 selected, list [2, 7]
    // selects 2 and clears the payload, and an empty list clears both. With no selection, no app
    // is chosen.
    setApps(apps);
    if (m_selectedAppId) {
        const bool stillThere =
            std::any_of(apps.cbegin(), apps.cend(), [&](const WebhookApp &app) { return app.id == m_selectedAppId; });
        if (!stillThere) {
            setSelectedAppId(apps.isEmpty() ? std::nullopt : apps.first().id);
            setSelectedPayloadId(std::nullopt);
        }
    }
}

void AppState::navigate(const AppRoute &route)
{
    // Payload ids apply only to payload routes; any other kind clears the payload selection. The
    // desktop is activated last, after all state changes are made.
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
    // A payload without an id clears the selection, the same as no payload.
    setSelectedPayloadId(payload ? payload->id : std::nullopt);
}

} // namespace velquist
