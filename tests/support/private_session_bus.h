// SPDX-License-Identifier: MIT
#pragma once

#include "isolated_home.h"

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class QObject;
class QThread;

namespace velquist::testing {

// A session bus of the test's own: a dbus-daemon that activates no services,
// with DBUS_SESSION_BUS_ADDRESS pointing at it while this object lives. Make
// it before anything touches QDBusConnection::sessionBus(), which connects
// once per process.
class PrivateSessionBus
{
public:
    PrivateSessionBus();
    ~PrivateSessionBus();

    PrivateSessionBus(const PrivateSessionBus &) = delete;
    PrivateSessionBus &operator=(const PrivateSessionBus &) = delete;

    bool isValid() const { return !m_address.isEmpty(); }
    // Why the bus did not start.
    QString errorString() const { return m_error; }
    QString address() const { return m_address; }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QString m_error;
    std::unique_ptr<ScopedEnvironmentVariable> m_variable;
};

// Serves `server` at `path` under the name `service` on a session bus connection
// named `connectionName`, answered from `thread` so the test's own blocking calls
// cannot stall it. Starts `thread`; false when the bus or the name is not ours.
bool serveOnSessionBus(const QString &connectionName, const QString &service, const QString &path, QObject *server,
                       QDBusConnection::RegisterOptions options, QThread &thread);
// Undoes serveOnSessionBus: releases the name, drops the connection, deletes
// `server` on its thread and joins `thread`.
void stopServingOnSessionBus(const QString &connectionName, const QString &service, const QString &path,
                             QObject *server, QThread &thread);

} // namespace velquist::testing
