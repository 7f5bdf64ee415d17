// SPDX-License-Identifier: MIT
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <chrono>

namespace velquist {

// One running program per user session, the freedesktop way: the first
// launch owns the bundle id as a name on the session bus and exports
// org.freedesktop.Application at the matching object path; a later launch
// finds the name taken and asks the owner to activate instead of starting.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Role {
        primary, // owns the name; activations arrive as `activated`
        secondary, // another process owns the name
        alone, // no session bus: runs on its own, nothing to coordinate with
    };

    static constexpr std::chrono::milliseconds kActivationTimeout{5000};

    explicit SingleInstance(QString bundleId, QObject *parent = nullptr);
    // On a given connection (tests run two instances in one process).
    SingleInstance(QString bundleId, QDBusConnection bus, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Exports the interface and asks for the name; call once.
    Role claim();
    Role role() const { return m_role; }

    // From a secondary: asks the owner of the name to activate, passing the
    // launch's startup or activation token. False when it did not answer
    // within kActivationTimeout.
    bool activateRunningInstance() const;

    // "/org/velquist/Velquist" for "org.velquist.Velquist".
    static QString objectPath(const QString &bundleId);
    // The activation token that this launch received from the desktop.
    static QVariantMap launchPlatformData();

Q_SIGNALS:
    // A later launch (or the desktop) asked this program to come forward.
    void activated(const QVariantMap &platformData);

private:
    QString m_bundleId;
    QDBusConnection m_bus;
    Role m_role = Role::alone;
    bool m_exported = false;
};

// Puts an activation token received over the bus where the platform plugin
// looks for it when a window asks to be activated.
void adoptActivationToken(const QVariantMap &platformData);

} // namespace velquist
