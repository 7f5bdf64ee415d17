// SPDX-License-Identifier: MIT
#pragma once

#include <QMetaType>
#include <QString>
#include <QUrl>

namespace velquist {

// The outcome of reading the release feed once.
struct UpdateCheckResult
{
    enum class Kind { upToDate, updateAvailable, failed };

    Kind kind = Kind::failed;
    QString currentVersion;
    QString latestVersion; // set unless failed
    QUrl downloadPage; // set for updateAvailable
    QString errorMessage; // set for failed
};

} // namespace velquist

Q_DECLARE_METATYPE(velquist::UpdateCheckResult)
