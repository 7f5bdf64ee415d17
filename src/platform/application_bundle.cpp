// SPDX-License-Identifier: MIT
#include "platform/application_bundle.h"

#include "velquist/build_config.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace velquist {

QString runningExecutablePath()
{
    // Without an application object, the link /proc/self/exe is resolved instead.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QString applicationFolder(const QString &executablePath)
{
    const QFileInfo executable(executablePath);
    const QFileInfo folder(executable.absolutePath());
    // For example, /opt/a/bin/velquist gives /opt/a, while build/out/velquist gives the absolute
    // path of build/out.
    if (executable.fileName() == QLatin1String("velquist") && folder.fileName() == QLatin1String("bin"))
        return folder.absolutePath();
    return folder.absoluteFilePath();
}

bool isExecutableFile(const QString &path)
{
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    // access() checks the permission for the real user and group of the process.
    return ::access(QFile::encodeName(path).constData(), X_OK) == 0;
}

bool isRunningAsAppBundle(const QString &executablePath, const QString &bundleId)
{
    if (bundleId.isEmpty() || executablePath.isEmpty())
        return false;
    const QFileInfo executable(executablePath);
    const QFileInfo bin(executable.absolutePath());
    if (executable.fileName() != QLatin1String("velquist") || bin.fileName() != QLatin1String("bin"))
        return false;
    // For example, /opt/a/bin/velquist with bundle id x needs /opt/a/share/applications/x.desktop
    // to be a regular file.
    const QString desktopFile =
        bin.absolutePath() + QStringLiteral("/share/applications/") + bundleId + QStringLiteral(".desktop");
    return QFileInfo(desktopFile).isFile();
}

bool isRunningAsAppBundle()
{
    return isRunningAsAppBundle(runningExecutablePath(), QString::fromUtf8(kBuiltInBundleId));
}

} // namespace velquist
