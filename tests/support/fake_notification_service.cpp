// SPDX-License-Identifier: MIT
#include "support/fake_notification_service.h"
#include "support/private_session_bus.h"

#include <QDBusContext>
#include <QDBusMessage>
#include <QTest>
#include <QUuid>

namespace velquist::testing {

namespace {
constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
} // namespace

// Server is the object exported on the bus, and its public slots become the interface's D-Bus
// methods. Every recorded value lives in the owner under m_mutex, because these slots run on the
// serving thread while the test reads from its own. Deriving from QDBusContext gives the slots
// setDelayedReply.
class FakeNotificationService::Server : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    explicit Server(FakeNotificationService &owner) : m_owner(owner) {}

public Q_SLOTS:
    // Every call is recorded. When answering, it takes the next id by post-increment: with
    // m_nextId at 1 it answers 1 and leaves 2. When not answering, it records id 0 and never
    // replies. After restartIds, ids already handed out can repeat.
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout)
    {
        ReceivedNotification received{0, appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout};
        std::lock_guard lock(m_owner.m_mutex);
        if (!m_owner.m_answering) {
            // With a delayed reply, Qt drops the return value and sends nothing. No reply follows
            // later, so the caller waits until its own timeout.
            setDelayedReply(true); // and never reply
            m_owner.m_notifications.append(received);
            return 0;
        }
        received.id = m_owner.m_nextId++;
        m_owner.m_notifications.append(received);
        return received.id;
    }

    // The call is counted before the answering check, so an unanswered call still shows in
    // getCapabilitiesCalls. It returns a copy taken under the lock.
    QStringList GetCapabilities()
    {
        std::lock_guard lock(m_owner.m_mutex);
        ++m_owner.m_getCapabilitiesCalls;
        if (!m_owner.m_answeringCapabilities)
            setDelayedReply(true); // and never reply
        return m_owner.m_capabilities;
    }

    // This emits NotificationClosed with reason 3, the notification spec's code for a close asked
    // for through CloseNotification.
    void CloseNotification(uint id) { m_owner.closeNotification(id, 3); }

    // QtDBus sends the non-const reference parameters as extra out arguments after the return
    // value, so the reply carries name, vendor, version and spec version.
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion)
    {
        vendor = QStringLiteral("velquist tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("fake notification service");
    }

private:
    FakeNotificationService &m_owner;
};

// A fresh UUID in the connection name keeps several fakes in one process from sharing a named
// connection.
FakeNotificationService::FakeNotificationService()
    : m_connectionName(QStringLiteral("fake-notifications-") + QUuid::createUuid().toString(QUuid::Id128)),
      m_capabilities{QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("sound")}
{
    // It is created with no parent. The header marks it as living on m_thread once served, so its
    // slots reach the owner only through m_mutex.
    m_server = new Server(*this);
    m_registered = serveOnSessionBus(m_connectionName, QLatin1String(kService), QLatin1String(kPath), m_server,
                                     QDBusConnection::ExportAllSlots, m_thread);
}

FakeNotificationService::~FakeNotificationService()
{
    // This tears down with the same connection name, service, path, object and thread the
    // constructor served with.
    stopServingOnSessionBus(m_connectionName, QLatin1String(kService), QLatin1String(kPath), m_server, m_thread);
}

void FakeNotificationService::setCapabilities(QStringList capabilities)
{
    std::lock_guard lock(m_mutex);
    m_capabilities = std::move(capabilities);
}

void FakeNotificationService::setAnswering(bool answering)
{
    std::lock_guard lock(m_mutex);
    m_answering = answering;
}

void FakeNotificationService::setAnsweringCapabilities(bool answering)
{
    std::lock_guard lock(m_mutex);
    m_answeringCapabilities = answering;
}

void FakeNotificationService::restartIds()
{
    std::lock_guard lock(m_mutex);
    m_nextId = 1;
}

QList<ReceivedNotification> FakeNotificationService::notifications() const
{
    std::lock_guard lock(m_mutex);
    return m_notifications;
}

int FakeNotificationService::getCapabilitiesCalls() const
{
    std::lock_guard lock(m_mutex);
    return m_getCapabilitiesCalls;
}

// It polls a fresh copy of notifications() on each check. Unanswered Notify calls count toward
// `count`.
bool FakeNotificationService::waitForNotifications(int count, std::chrono::milliseconds timeout) const
{
    return QTest::qWaitFor([&] { return notifications().size() >= count; }, int(timeout.count()));
}

void FakeNotificationService::sendActivationToken(quint32 id, const QString &token)
{
    // It is sent from the connection named m_connectionName, the one passed to serveOnSessionBus,
    // so it comes from the same bus peer that answers Notify.
    QDBusMessage signal =
        QDBusMessage::createSignal(QLatin1String(kPath), QLatin1String(kInterface), QStringLiteral("ActivationToken"));
    signal << id << token;
    QDBusConnection(m_connectionName).send(signal);
}

void FakeNotificationService::invokeAction(quint32 id, const QString &actionKey)
{
    QDBusMessage signal =
        QDBusMessage::createSignal(QLatin1String(kPath), QLatin1String(kInterface), QStringLiteral("ActionInvoked"));
    signal << id << actionKey;
    QDBusConnection(m_connectionName).send(signal);
}

void FakeNotificationService::closeNotification(quint32 id, quint32 reason)
{
    QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(kPath), QLatin1String(kInterface),
                                                     QStringLiteral("NotificationClosed"));
    signal << id << reason;
    QDBusConnection(m_connectionName).send(signal);
}

} // namespace velquist::testing

#include "fake_notification_service.moc"
