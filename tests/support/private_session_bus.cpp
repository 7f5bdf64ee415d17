// SPDX-License-Identifier: MIT
#include "private_session_bus.h"

#include <QFile>
#include <QStandardPaths>
#include <QThread>

namespace velquist::testing {

namespace {

// No service directories: a name nobody owns stays unowned instead of
// starting whatever the machine has installed.
constexpr char kConfig[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

} // namespace

// Each step that fails stores a reason in m_error and returns early, so m_address stays empty,
// isValid() reports false and DBUS_SESSION_BUS_ADDRESS is never set.
PrivateSessionBus::PrivateSessionBus()
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) {
        m_error = QStringLiteral("dbus-daemon is not installed");
        return;
    }
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return;
    }
    // The configuration goes into the temporary folder, and %1 in kConfig becomes that folder's
    // path, so the daemon's listening socket is created there as well.
    QFile config(m_dir.filePath(QStringLiteral("session.conf")));
    if (!config.open(QIODevice::WriteOnly)
        || config.write(QString::fromLatin1(kConfig).arg(m_dir.path()).toUtf8()) < 0) {
        m_error = QStringLiteral("could not write the bus configuration");
        return;
    }
    config.close();

    // The daemon's stderr goes straight to the test's output, while stdout stays readable here for
    // the address line.
    m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // --nofork keeps the daemon as the child process QProcess tracks, so the destructor's
    // terminate() reaches it; --print-address=1 writes the bus address to stdout as one line.
    m_daemon.start(daemon,
                   {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                    QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(10000)) {
        m_error = QStringLiteral("dbus-daemon did not start: ") + m_daemon.errorString();
        return;
    }
    // Waits for a complete line, since the address may arrive over more than one read; each wait
    // lasts up to 10 seconds.
    while (!m_daemon.canReadLine()) {
        if (!m_daemon.waitForReadyRead(10000)) {
            m_error = QStringLiteral("dbus-daemon printed no address");
            return;
        }
    }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    // Set only once the address is known, and held for as long as this object lives.
    m_variable = std::make_unique<ScopedEnvironmentVariable>("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
}

PrivateSessionBus::~PrivateSessionBus()
{
    // Releases the scoped variable before the daemon is stopped.
    m_variable.reset();
    if (m_daemon.state() != QProcess::NotRunning) {
        // terminate() asks the daemon to exit; if it has not finished within 5 seconds, kill()
        // forces it.
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }
}

bool serveOnSessionBus(const QString &connectionName, const QString &service, const QString &path, QObject *server,
                       QDBusConnection::RegisterOptions options, QThread &thread)
{
    // A connection of its own under `connectionName`, separate from QDBusConnection::sessionBus();
    // stopServingOnSessionBus drops it by the same name.
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
    // Short-circuits: nothing is registered on a bus that is not connected, and the name is
    // requested only after the object is registered.
    const bool registered =
        bus.isConnected() && bus.registerObject(path, server, options) && bus.registerService(service);
    // The thread starts and the server moves to it even when registration failed, so
    // stopServingOnSessionBus can still quit and join it.
    thread.start();
    server->moveToThread(&thread);
    return registered;
}

void stopServingOnSessionBus(const QString &connectionName, const QString &service, const QString &path,
                             QObject *server, QThread &thread)
{
    {
        // Scoped so this handle is gone before disconnectFromBus runs.
        QDBusConnection bus(connectionName);
        bus.unregisterService(service);
        bus.unregisterObject(path);
    }
    QDBusConnection::disconnectFromBus(connectionName);
    // Invoked through the server, which now lives on `thread`, so deleteLater is called on that
    // thread rather than the caller's.
    QMetaObject::invokeMethod(server, &QObject::deleteLater);
    thread.quit();
    thread.wait();
}

} // namespace velquist::testing
