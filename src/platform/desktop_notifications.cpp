// SPDX-License-Identifier: MIT
#include "platform/desktop_notifications.h"

#include <QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QLoggingCategory>

// With no level given, debug lines of this category are on unless logging rules turn them off.
Q_LOGGING_CATEGORY(lcNotifications, "velquist.notifications")

namespace velquist {

namespace {

// A call to the notification service, path and interface with no arguments yet; each caller
// appends the ones its method takes.
QDBusMessage serviceCall(const char *method)
{
    return QDBusMessage::createMethodCall(QLatin1String(DesktopNotifications::kService),
                                          QLatin1String(DesktopNotifications::kPath),
                                          QLatin1String(DesktopNotifications::kInterface), QLatin1String(method));
}

} // namespace

DesktopNotifications::DesktopNotifications(QString applicationName, QDBusConnection bus,
                                           std::chrono::milliseconds callBound, QObject *parent)
    : QObject(parent), m_applicationName(std::move(applicationName)), m_bus(std::move(bus)), m_callBound(callBound)
{
    // QtDBus follows the service name to whichever connection owns it, so a
    // service started later is heard too.
    m_bus.connect(QLatin1String(kService), QLatin1String(kPath), QLatin1String(kInterface),
                  QStringLiteral("ActivationToken"), this, SLOT(onActivationToken(uint, QString)));
    // The slots take uint, the type these signals carry on the bus; a signature that does not
    // match makes the connection fail. The slots then re-emit as the quint32 signals.
    m_bus.connect(QLatin1String(kService), QLatin1String(kPath), QLatin1String(kInterface),
                  QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(QLatin1String(kService), QLatin1String(kPath), QLatin1String(kInterface),
                  QStringLiteral("NotificationClosed"), this, SLOT(onNotificationClosed(uint, uint)));
}

QCoro::Task<std::optional<quint32>> DesktopNotifications::notify(DesktopNotification notification)
{
    QDBusMessage call = serviceCall("Notify");
    // Notify arguments in the order the method takes them: app_name, replaces_id, icon, summary,
    // body, actions, hints, timeout. A replaces_id of 0 asks for a new notification rather than
    // replacing one.
    call << m_applicationName << quint32(0) << notification.iconName << notification.summary << notification.body
         << notification.actions << notification.hints << notification.expireTimeout;
    // The bound is passed in milliseconds; a call unanswered by then comes back as an error reply,
    // not a hang.
    const QDBusPendingCall pending = m_bus.asyncCall(call, int(m_callBound.count()));
    const QDBusMessage reply = co_await pending;
    // Only a method return carrying exactly one uint counts; an error reply, a timeout or an
    // answer of another shape gives no id.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1
        || reply.arguments().constFirst().metaType() != QMetaType::fromType<uint>()) {
        qCDebug(lcNotifications) << "Notify failed:" << reply.errorName() << reply.errorMessage();
        co_return std::nullopt;
    }
    co_return reply.arguments().constFirst().toUInt();
}

QCoro::Task<std::optional<QStringList>> DesktopNotifications::capabilities()
{
    const QDBusPendingCall pending = m_bus.asyncCall(serviceCall("GetCapabilities"), int(m_callBound.count()));
    const QDBusMessage reply = co_await pending;
    // Only the reply type and argument count are checked; an argument of another type gives the
    // empty list from toStringList.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
        qCDebug(lcNotifications) << "GetCapabilities failed:" << reply.errorName() << reply.errorMessage();
        co_return std::nullopt;
    }
    co_return reply.arguments().constFirst().toStringList();
}

void DesktopNotifications::onActivationToken(uint id, const QString &token)
{
    Q_EMIT activationToken(id, token);
}

void DesktopNotifications::onActionInvoked(uint id, const QString &actionKey)
{
    Q_EMIT actionInvoked(id, actionKey);
}

void DesktopNotifications::onNotificationClosed(uint id, uint reason)
{
    Q_EMIT notificationClosed(id, reason);
}

} // namespace velquist
