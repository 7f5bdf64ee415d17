// SPDX-License-Identifier: MIT
#pragma once

#include <QSettings>
#include <QString>

#include <memory>

namespace velquist {

// Where the user defaults live: QSettings in the native format, named after
// the built-in bundle identifier split at its last dot, so
// "org.velquist.Velquist" gives organisation "org.velquist" and application
// "Velquist" (on Linux: $XDG_CONFIG_HOME/org.velquist/Velquist.conf).
// An identifier without a dot names both.
struct UserDefaultsName
{
    QString organization;
    QString application;
};

UserDefaultsName userDefaultsName(const QString &bundleId);

// The standard user defaults of this program.
std::unique_ptr<QSettings> openUserDefaults();

} // namespace velquist
