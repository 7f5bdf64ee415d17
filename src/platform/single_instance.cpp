// SPDX-License-Identifier: MIT
#include "platform/single_instance.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QLoggingCategory>
#include <QStringList>
#include <QVariantList>

// Log category for this file; its lines can be switched on or off by the name
// "velquist.singleinstance" in Qt's logging rules.
Q_LOGGING_CATEGORY(lcSingleInstance, "velquist.singleinstance")

namespace velquist {

namespace {

// Used both in the export warning and as the interface of the Activate call, so it has to stay
// equal to the Q_CLASSINFO string below.
constexpr char kInterface[] = "org.freedesktop.Application";

// The exported org.freedesktop.Application. Velquist opens no files and has
// no named actions, so Open and ActivateAction come forward like Activate.
class ApplicationAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    // Parented to the owner, so Qt deletes it with the SingleInstance; registerObject with
    // ExportAdaptors publishes its slots at the owner's object path.
    explicit ApplicationAdaptor(SingleInstance *owner) : QDBusAbstractAdaptor(owner), m_owner(owner) {}

public Q_SLOTS:
    // Each of the three incoming methods ends in the same `activated` signal and passes on the
    // caller's platform data, such as an "activation-token".
    void Activate(const QVariantMap &platformData) { Q_EMIT m_owner->activated(platformData); }
    void Open(const QStringList &uris, const QVariantMap &platformData)
    {
        Q_UNUSED(uris);
        Q_EMIT m_owner->activated(platformData);
    }
    void ActivateAction(const QString &actionName, const QVariantList &parameter, const QVariantMap &platformData)
    {
        Q_UNUSED(actionName);
        Q_UNUSED(parameter);
        Q_EMIT m_owner->activated(platformData);
    }

private:
    SingleInstance *m_owner;
};

} // namespace

// Delegates to the other constructor with the session bus.
SingleInstance::SingleInstance(QString bundleId, QObject *parent)
    : SingleInstance(std::move(bundleId), QDBusConnection::sessionBus(), parent)
{
}

SingleInstance::SingleInstance(QString bundleId, QDBusConnection bus, QObject *parent)
    : QObject(parent), m_bundleId(std::move(bundleId)), m_bus(std::move(bus))
{
}

SingleInstance::~SingleInstance()
{
    // Releases the name only if claim won it, and removes the object only if the export succeeded,
    // so a secondary or alone instance touches nothing on the bus.
    if (m_role == Role::primary)
        m_bus.unregisterService(m_bundleId);
    if (m_exported)
        m_bus.unregisterObject(objectPath(m_bundleId));
}

SingleInstance::Role SingleInstance::claim()
{
    // Either a dropped connection or a missing bus daemon interface means there is no one to
    // coordinate with; the role is stored and also returned.
    if (!m_bus.isConnected() || !m_bus.interface()) {
        qCInfo(lcSingleInstance) << "no session bus; running without single-instance coordination";
        return m_role = Role::alone;
    }
    // Export first, so an activation that arrives as soon as the name is ours
    // finds the object.
    new ApplicationAdaptor(this);
    // A failed export is only logged: the name is still requested, so a second launch is still
    // turned away.
    m_exported = m_bus.registerObject(objectPath(m_bundleId), this, QDBusConnection::ExportAdaptors);
    if (!m_exported)
        qCWarning(lcSingleInstance) << "could not export" << kInterface << m_bus.lastError().message();

    // DontQueueService makes a taken name answer "not registered" at once instead of waiting in
    // the queue; DontAllowReplacement keeps a later launch from taking the name away.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = m_bus.interface()->registerService(
        m_bundleId, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        qCWarning(lcSingleInstance) << "could not ask for" << m_bundleId << reply.error().message();
        return m_role = Role::alone;
    }
    // Only ServiceRegistered makes this process primary; any other valid answer makes it
    // secondary.
    if (reply.value() == QDBusConnectionInterface::ServiceRegistered)
        return m_role = Role::primary;
    // A secondary withdraws its export, so this connection does not serve the interface at a path
    // whose name another process owns.
    if (m_exported) {
        m_bus.unregisterObject(objectPath(m_bundleId));
        m_exported = false;
    }
    return m_role = Role::secondary;
}

bool SingleInstance::activateRunningInstance() const
{
    // The destination is the bundle id and the path is built the same way as in claim, so the call
    // reaches the primary's adaptor.
    QDBusMessage call = QDBusMessage::createMethodCall(m_bundleId, objectPath(m_bundleId), QLatin1String(kInterface),
                                                       QStringLiteral("Activate"));
    call << launchPlatformData();
    // QDBus::Block waits at most kActivationTimeout (5000 ms); a timeout comes back as an
    // ErrorMessage and so yields false.
    const QDBusMessage answer = m_bus.call(call, QDBus::Block, int(kActivationTimeout.count()));
    if (answer.type() == QDBusMessage::ErrorMessage) {
        qCWarning(lcSingleInstance) << "the running instance did not answer:" << answer.errorMessage();
        return false;
    }
    return true;
}

// Example: "org.velquist.Velquist" becomes "/org.velquist.Velquist", then
// "/org/velquist/Velquist"; "org.my-app.X" becomes "/org/my_app/X", because D-Bus object paths
// allow no dashes.
QString SingleInstance::objectPath(const QString &bundleId)
{
    QString path = u'/' + bundleId;
    path.replace(u'.', u'/');
    path.replace(u'-', u'_');
    return path;
}

QVariantMap SingleInstance::launchPlatformData()
{
    QVariantMap data;
    // Only variables that are set and not empty are included; a launch with neither sends an empty
    // map.
    if (const QString token = qEnvironmentVariable("XDG_ACTIVATION_TOKEN"); !token.isEmpty())
        data.insert(QStringLiteral("activation-token"), token);
    if (const QString id = qEnvironmentVariable("DESKTOP_STARTUP_ID"); !id.isEmpty())
        data.insert(QStringLiteral("desktop-startup-id"), id);
    return data;
}

void adoptActivationToken(const QVariantMap &platformData)
{
    // Qt's Wayland plugin reads and clears this when a window asks to be
    // activated; without it the compositor may refuse to raise the window.
    const QString token = platformData.value(QStringLiteral("activation-token")).toString();
    // A missing or empty token leaves the environment unchanged.
    if (!token.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
}

} // namespace velquist

#include "single_instance.moc"
