// SPDX-License-Identifier: MIT
#include "platform/user_defaults.h"

#include "velquist/build_config.h"

namespace velquist {

UserDefaultsName userDefaultsName(const QString &bundleId)
{
    // dot is -1 without a dot, 0 for a leading dot, and the last index for a trailing dot; all
    // three give the whole id as both names, as ".x" gives {".x", ".x"}.
    const qsizetype dot = bundleId.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == bundleId.size() - 1)
        return {bundleId, bundleId};
    return {bundleId.left(dot), bundleId.mid(dot + 1)};
}

std::unique_ptr<QSettings> openUserDefaults()
{
    // The name always comes from the built-in bundle id of the build configuration, never from the
    // running instance.
    const UserDefaultsName name = userDefaultsName(QString::fromUtf8(kBuiltInBundleId));
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, name.organization,
                                       name.application);
}

} // namespace velquist
