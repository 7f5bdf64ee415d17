#include "shell/app_state.h"

#include "capture/api_client.h"
#include "capture/local_listener.h"
#include "capture/payload_ingester.h"
#include "capture/relay_account.h"
#include "capture/service_endpoints.h"
#include "capture/web_socket_manager.h"
#include "shell/application_activation.h"
#include "core/console_line.h"
#include "shell/mcp_process_manager.h"
#include "platform/user_defaults.h"
#include "storage/app_database.h"
#include "storage/queries.h"
#include "storage/value_observation.h"

#include <QPointer>
#include <QSet>

namespace velquist {

namespace {

// The text form of an error for a log line.
QString errorText(const std::exception &error)
{
    if (const auto *database = dynamic_cast<const DatabaseError *>(&error))
        return database->description();
    return QString::fromUtf8(error.what());
}

} // namespace

AppState::AppState(std::unique_ptr<AppDatabase> database, Options options, QObject *parent)
    : QObject(parent), m_activation(options.activation)
{
    m_payloadSearchFocusToken = QUuid::createUuid();
    m_replaySelectionToken = QUuid::createUuid();
    m_mcpManager = std::make_unique<MCPProcessManager>();
    m_database = std::move(database);

    const std::unique_ptr<QSettings> userDefaults = openUserDefaults();
    RelayAccount::Provisioning provisioning;
    provisioning.settings = userDefaults.get();
    m_relayAccount = RelayAccount::provisioned(provisioning);

    m_ingester = std::make_unique<PayloadIngester>(*m_database);
    m_webSocketManager = std::make_unique<WebSocketManager>(*m_database, *m_relayAccount, *m_ingester);
    m_localListener = std::make_unique<LocalListener>(*m_ingester, options.listenerPort);
    startObservingApps();
    m_localListener->start();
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
        m_database->writer(), {QStringLiteral("app")}, this, [](Connection &db) { return queries::allApps(db); },
        [this](const QList<WebhookApp> &apps) {
            // Applied in a later GUI-thread task, also the first value; a task
            // still queued when the state goes away is dropped with it.
            QMetaObject::invokeMethod(
                this, [this, apps] { applyAppsUpdate(apps); }, Qt::QueuedConnection);
        },
        [](const DatabaseError &error) {
            writeConsoleLine(QStringLiteral("App observation error: ") + error.description());
        });
    Q_EMIT appObservationChanged();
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

void AppState::setIsRegisteringCloud(bool registering)
{
    if (m_isRegisteringCloud == registering)
        return;
    m_isRegisteringCloud = registering;
    Q_EMIT isRegisteringCloudChanged();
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
        const bool stillThere = std::any_of(apps.cbegin(), apps.cend(),
                                            [&](const WebhookApp &app) { return app.id == m_selectedAppId; });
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
    m_ingester->setNotifier(std::move(notifier));
}

// --- Cloud registration and relay sync ---------------------------------------

QCoro::Task<> AppState::registerAppWithCloud(WebhookApp app)
{
    if (!app.id) {
        writeConsoleLine(QStringLiteral("CloudReg: skipped \u2014 app has no id"));
        co_return;
    }
    const std::optional<QString> baseRelayId = m_relayAccount->baseRelayId();
    if (!baseRelayId) {
        writeConsoleLine(QStringLiteral("CloudReg: skipped \u2014 no base_relay_id"));
        co_return;
    }
    const std::optional<QString> authToken = m_relayAccount->authToken();
    if (!authToken) {
        writeConsoleLine(QStringLiteral("CloudReg: skipped \u2014 no auth_token"));
        co_return;
    }

    setIsRegisteringCloud(true);
    writeConsoleLine(QStringLiteral("CloudReg: registering %1 (id=%2)...").arg(app.slug).arg(*app.id));

    // Registrations outlive nothing: the state lives for the whole run, but a
    // test may drop it while a call is out.
    QPointer<AppState> self(this);
    const APIClient client(NetworkSession::shared(), apiBaseURL());
    const QString appType = app.appType == WebhookApp::AppType::incoming ? QStringLiteral("incoming")
                                                                           : QStringLiteral("outgoing");
    std::optional<AppRegistrationResponse> response;
    QString failure;
    try {
        response = co_await client.registerApp(*baseRelayId, app.slug, appType, *authToken);
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (!self)
        co_return;

    if (response) {
        try {
            m_database->markCloudRegistered(*app.id, response->relayId, response->relayUrl);
            m_relayAccount->setCloudRelayOffline(false);
            writeConsoleLine(QStringLiteral("CloudReg: registered %1 \u2192 %2").arg(app.slug, response->relayUrl));
        } catch (const std::exception &error) {
            writeConsoleLine(QStringLiteral("CloudReg: failed for %1 \u2014 %2").arg(app.slug, errorText(error)));
            markRegistrationFailed(*app.id);
        }
    } else {
        writeConsoleLine(QStringLiteral("CloudReg: failed for %1 \u2014 %2").arg(app.slug, failure));
        markRegistrationFailed(*app.id);
    }
    setIsRegisteringCloud(false);
}

void AppState::markRegistrationFailed(qint64 appId)
{
    try {
        m_database->setCloudStatus(WebhookApp::CloudStatus::failed, appId);
    } catch (const DatabaseError &) {
        // The row keeps its earlier status; nothing else to do.
    }
}

void AppState::retryPendingCloudRegistrations()
{
    QList<WebhookApp> pending;
    for (const WebhookApp &app : std::as_const(m_apps)) {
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

void AppState::syncWebSocketConnections(const QList<WebhookApp> &apps)
{
    if (m_relayAccount->cloudRelayOffline())
        return;
    QSet<QString> wanted;
    for (const WebhookApp &app : apps) {
        if (app.isListening && app.cloudStatus == WebhookApp::CloudStatus::registered)
            wanted.insert(app.slug);
    }
    QSet<QString> active;
    const auto states = m_webSocketManager->connectionStates();
    for (auto it = states.cbegin(); it != states.cend(); ++it) {
        if (it.value() != WebSocketManager::ConnectionState::disconnected)
            active.insert(it.key());
    }
    for (const QString &slug : std::as_const(wanted)) {
        if (!active.contains(slug))
            m_webSocketManager->connect(slug);
    }
    for (const QString &slug : std::as_const(active)) {
        if (!wanted.contains(slug))
            m_webSocketManager->disconnect(slug);
    }
}

} // namespace velquist
