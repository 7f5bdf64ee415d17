// SPDX-License-Identifier: MIT
#pragma once

#include "core/update_check.h"

#include <QObject>

#include <memory>

namespace velquist {

class SoftwareUpdater;

// The software updater as the views see it: checks the user asks for, the
// quiet daily check, and their outcomes. Owns the updater.
class UpdateChecks : public QObject
{
    Q_OBJECT

public:
    explicit UpdateChecks(std::unique_ptr<SoftwareUpdater> updater, QObject *parent = nullptr);
    ~UpdateChecks() override;

    // False while a check runs.
    bool canCheckForUpdates() const;
    // Starts a check the user asked for; it ends with userCheckFinished.
    void checkForUpdates();
    // Starts the daily check.
    void start();

Q_SIGNALS:
    void canCheckForUpdatesChanged(bool canCheck);
    void userCheckFinished(const velquist::UpdateCheckResult &result);
    // Only from the daily check, and only for a newer version.
    void updateFound(const velquist::UpdateCheckResult &result);

private:
    std::unique_ptr<SoftwareUpdater> m_updater;
};

} // namespace velquist
