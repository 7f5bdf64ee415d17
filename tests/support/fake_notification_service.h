// SPDX-License-Identifier: MIT
#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

#include <chrono>
#include <memory>
#include <mutex>

namespace velquist::testing {

// One Notify call as the service received it.
struct ReceivedNotification
{
    quint32 id = 0; // the id answered; 0 while unanswered
    QString appName;
    quint32 replacesId = 0;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    qint32 expireTimeout = 0;
};

// org.freedesktop.Notifications on the session bus (a private one: run the
// test under dbus-run-session), served from a thread of its own over a
// connection of its own, so the code under test talks to it through the bus
// daemon. It records every Notify and can send the service's signals.
//
//     FakeNotificationService service;
//     QVERIFY(service.isRegistered());
//     ... code posts ...
//     QVERIFY(service.waitForNotifications(1));
//     service.invokeAction(service.notifications().first().id, "default");
//
// Every member is safe to call from any thread.
class FakeNotificationService
{
public:
    FakeNotificationService();
    ~FakeNotificationService();
    FakeNotificationService(const FakeNotificationService &) = delete;

    // False when the name could not be taken on the bus.
    bool isRegistered() const { return m_registered; }

    // The capabilities GetCapabilities answers (default: actions, body, sound).
    void setCapabilities(QStringList capabilities);
    // Leaves every following Notify unanswered, to show the caller's bound.
    void setAnswering(bool answering);
    // Leaves every following GetCapabilities unanswered (still counted).
    void setAnsweringCapabilities(bool answering);
    // Hands out ids from 1 again, as a service that restarted does.
    void restartIds();

    QList<ReceivedNotification> notifications() const;
    int getCapabilitiesCalls() const;
    // Runs the calling thread's event loop until `count` notifications came
    // or `timeout` passed.
    bool waitForNotifications(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // The service's signals, as a notification server sends them.
    void sendActivationToken(quint32 id, const QString &token);
    void invokeAction(quint32 id, const QString &actionKey);
    void closeNotification(quint32 id, quint32 reason);

private:
    class Server;
    friend class Server;

    QThread m_thread;
    QString m_connectionName;
    Server *m_server = nullptr; // lives on m_thread
    bool m_registered = false;

    mutable std::mutex m_mutex;
    QList<ReceivedNotification> m_notifications;
    QStringList m_capabilities;
    bool m_answering = true;
    bool m_answeringCapabilities = true;
    int m_getCapabilitiesCalls = 0;
    quint32 m_nextId = 1;
};

} // namespace velquist::testing
