// SPDX-License-Identifier: MIT
#include "shell/notification_coordinator.h"

#include "core/visible_controls.h"
#include "platform/application_bundle.h"
#include "platform/single_instance.h"
#include "shell/app_route.h"
#include "shell/app_state.h"
#include "velquist/build_config.h"

#include <limits>

namespace velquist {

namespace {

// An id from the user info: integers only, and only those that fit 64 bits.
std::optional<qint64> integerValue(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::SChar:
        return value.toLongLong();
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        if (value.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return value.toLongLong();
    default:
        return std::nullopt;
    }
}

} // namespace

NotificationCoordinator::NotificationCoordinator(AppState &appState, QObject *parent)
    : NotificationCoordinator(appState, Options{}, parent)
{
}

NotificationCoordinator::NotificationCoordinator(AppState &appState, Options options, QObject *parent)
    : QObject(parent), m_appState(appState), m_options(std::move(options))
{
}

NotificationCoordinator::~NotificationCoordinator() = default;

bool NotificationCoordinator::runsFromBundle() const
{
    return m_options.runsFromBundle ? m_options.runsFromBundle() : isRunningAsAppBundle();
}

void NotificationCoordinator::registerIfNeeded()
{
    if (m_isConfigured || !runsFromBundle())
        return;
    m_isConfigured = true;
    const QDBusConnection bus = m_options.bus.value_or(QDBusConnection::sessionBus());
    m_service = new DesktopNotifications(QStringLiteral("Velquist"), bus, m_options.callBound, this);
    connect(m_service, &DesktopNotifications::activationToken, this, &NotificationCoordinator::onActivationToken);
    connect(m_service, &DesktopNotifications::actionInvoked, this, &NotificationCoordinator::onActionInvoked);
    connect(m_service, &DesktopNotifications::notificationClosed, this, &NotificationCoordinator::onNotificationClosed);
}

void NotificationCoordinator::configure()
{
    if (!runsFromBundle())
        return;
    registerIfNeeded();
    readServiceCapabilities();
}

QCoro::Task<> NotificationCoordinator::readServiceCapabilities()
{
    QPointer<NotificationCoordinator> self(this);
    QPointer<DesktopNotifications> service = m_service;
    if (!service)
        co_return;
    std::optional<QStringList> capabilities = co_await service->capabilities();
    if (!self || !capabilities)
        co_return;
    m_serviceCapabilities = std::move(capabilities);
    Q_EMIT serviceCapabilitiesRead();
}

QString NotificationCoordinator::body(const std::optional<QString> &eventType, const QString &method, bool asMarkup)
{
    // The event type and a relayed method are the sender's text: their
    // controls show as escapes rather than reorder or hide the line.
    QString text = (eventType ? withVisibleControls(*eventType) : QStringLiteral("Webhook received"))
        + QStringLiteral(" \u2014 ") + withVisibleControls(method.toUpper());
    if (asMarkup) {
        // `&` first, so the entities put in for the others stay as they are.
        text.replace(u'&', QLatin1String("&amp;"));
        text.replace(u'<', QLatin1String("&lt;"));
        text.replace(u'>', QLatin1String("&gt;"));
    }
    return text;
}

QString NotificationCoordinator::requestIdentifier(qint64 payloadId)
{
    return QLatin1String(kRequestIdentifierPrefix) + QString::number(payloadId);
}

QVariantMap NotificationCoordinator::userInfo(qint64 appId, qint64 payloadId)
{
    return {{QLatin1String(kAppIdKey), QVariant::fromValue<qint64>(appId)},
            {QLatin1String(kPayloadIdKey), QVariant::fromValue<qint64>(payloadId)}};
}

QCoro::Task<> NotificationCoordinator::notify(qint64 appId, QString appName, qint64 payloadId,
                                              std::optional<QString> eventType, QString method)
{
    if (!runsFromBundle())
        co_return;
    registerIfNeeded();
    QPointer<DesktopNotifications> service = m_service;
    if (!service)
        co_return;
    QPointer<NotificationCoordinator> self(this);
    if (!m_serviceCapabilities) {
        co_await readServiceCapabilities();
        if (!self || !service)
            co_return;
    }
    // A service that did not say how it reads bodies gets them escaped:
    // entities shown as typed are better than markup from a sender.
    const bool bodyMarkup =
        !m_serviceCapabilities || m_serviceCapabilities->contains(QLatin1String(kBodyMarkupCapability));

    DesktopNotification notification;
    notification.summary = withVisibleControls(appName);
    notification.body = body(eventType, method, bodyMarkup);
    notification.iconName = QString::fromUtf8(kBuiltInBundleId);
    notification.actions = {QStringLiteral("default"), tr("Show")};
    notification.hints = {
        {QStringLiteral("desktop-entry"), QString::fromUtf8(kBuiltInBundleId)},
        {QStringLiteral("category"), QLatin1String(kCategoryHint)},
        {QStringLiteral("sound-name"), QLatin1String(kSoundName)},
        {QStringLiteral("urgency"), QVariant::fromValue<uchar>(1)},
    };

    const std::optional<quint32> id = co_await service->notify(std::move(notification));
    if (!self || !id)
        co_return;
    remember(*id, {requestIdentifier(payloadId), QLatin1String(kCategoryIdentifier), userInfo(appId, payloadId)});
}

void NotificationCoordinator::remember(quint32 id, Delivered delivered)
{
    // A service that restarted hands out its ids again: the newer post
    // takes the id's place at the end of the order.
    forget(id);
    const quint64 serial = m_nextSerial++;
    m_deliveryOrder.emplace(serial, id);
    m_serialOf.insert(id, serial);
    m_delivered.insert(id, std::move(delivered));
    while (m_delivered.size() > m_options.rememberedNotifications && !m_deliveryOrder.empty())
        forget(m_deliveryOrder.begin()->second);
}

void NotificationCoordinator::forget(quint32 id)
{
    m_delivered.remove(id);
    m_activationTokens.remove(id);
    const auto serial = m_serialOf.constFind(id);
    if (serial == m_serialOf.cend())
        return;
    m_deliveryOrder.erase(*serial);
    m_serialOf.erase(serial);
}

void NotificationCoordinator::handleResponse(const QVariantMap &userInfo)
{
    const auto appId = integerValue(userInfo.value(QLatin1String(kAppIdKey)));
    const auto payloadId = integerValue(userInfo.value(QLatin1String(kPayloadIdKey)));
    if (appId && payloadId)
        m_appState.navigate(AppRoute::payload(*appId, *payloadId));
}

void NotificationCoordinator::onActivationToken(quint32 id, const QString &token)
{
    if (m_delivered.contains(id) && !token.isEmpty())
        m_activationTokens.insert(id, token);
}

// A click is answered once: the entry goes with it, so the close that
// services send right after a click (GNOME Shell does) finds nothing.
void NotificationCoordinator::onActionInvoked(quint32 id, const QString &)
{
    const QString token = m_activationTokens.take(id);
    const auto found = m_delivered.constFind(id);
    if (found == m_delivered.cend())
        return;
    const QVariantMap info = found->userInfo;
    forget(id);
    // The click's token lets the compositor raise the window, as a second
    // launch's token does.
    if (!token.isEmpty())
        adoptActivationToken({{QStringLiteral("activation-token"), token}});
    handleResponse(info);
}

void NotificationCoordinator::onNotificationClosed(quint32 id, quint32 reason)
{
    m_activationTokens.remove(id);
    const auto found = m_delivered.constFind(id);
    if (found == m_delivered.cend())
        return;
    const QVariantMap info = found->userInfo;
    forget(id);
    // Only the user's own dismissal counts as an answer; expiry does not.
    if (reason == quint32(DesktopNotifications::CloseReason::dismissedByUser))
        handleResponse(info);
}

} // namespace velquist
