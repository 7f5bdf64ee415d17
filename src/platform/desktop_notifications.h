// SPDX-License-Identifier: MIT
#pragma once

#include <QCoroTask>
#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <optional>

namespace velquist {

// One notification as the freedesktop notification service takes it.
struct DesktopNotification
{
    QString summary;
    QString body;
    QString iconName;
    // Pairs of action key and label; the key "default" is a click on the
    // notification itself.
    QStringList actions;
    QVariantMap hints;
    // Milliseconds; -1 leaves it to the service.
    qint32 expireTimeout = -1;
};

// Client of org.freedesktop.Notifications on a bus (the session bus in the
// program). Every call is bounded: a service that is missing, refuses or
// does not answer in time gives an empty answer, never a hang.
class DesktopNotifications : public QObject
{
    Q_OBJECT

public:
    static constexpr char kService[] = "org.freedesktop.Notifications";
    static constexpr char kPath[] = "/org/freedesktop/Notifications";
    static constexpr char kInterface[] = "org.freedesktop.Notifications";
    static constexpr std::chrono::milliseconds kDefaultCallBound{5000};

    // Reasons of NotificationClosed.
    enum class CloseReason : quint32 { expired = 1, dismissedByUser = 2, closedByCall = 3, undefined = 4 };

    // Subscribes to the service's signals at once; `applicationName` goes
    // out as the app_name of every notification.
    DesktopNotifications(QString applicationName, QDBusConnection bus,
                         std::chrono::milliseconds callBound = kDefaultCallBound, QObject *parent = nullptr);

    // Posts one notification: the id the service gave it, or none.
    QCoro::Task<std::optional<quint32>> notify(DesktopNotification notification);
    // The service's capabilities ("actions", "body", "sound", ...), or none
    // when it did not answer.
    QCoro::Task<std::optional<QStringList>> capabilities();

Q_SIGNALS:
    // The token to activate a window with, sent just before actionInvoked
    // for the same notification.
    void activationToken(quint32 id, const QString &token);
    void actionInvoked(quint32 id, const QString &actionKey);
    void notificationClosed(quint32 id, quint32 reason);

private Q_SLOTS:
    void onActivationToken(uint id, const QString &token);
    void onActionInvoked(uint id, const QString &actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    QString m_applicationName;
    QDBusConnection m_bus;
    std::chrono::milliseconds m_callBound;
};

} // namespace velquist
