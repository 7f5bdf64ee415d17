// SPDX-License-Identifier: MIT
#include "shell/update_checks.h"

#include "platform/software_updater.h"

namespace velquist {

// Re-emits the updater's three signals as its own, so views connect only to this object.
UpdateChecks::UpdateChecks(std::unique_ptr<SoftwareUpdater> updater, QObject *parent)
    : QObject(parent), m_updater(std::move(updater))
{
    connect(m_updater.get(), &SoftwareUpdater::canCheckForUpdatesChanged, this,
            &UpdateChecks::canCheckForUpdatesChanged);
    connect(m_updater.get(), &SoftwareUpdater::userCheckFinished, this, &UpdateChecks::userCheckFinished);
    connect(m_updater.get(), &SoftwareUpdater::updateFound, this, &UpdateChecks::updateFound);
}

// Defined here, where SoftwareUpdater is complete, because destroying the unique_ptr needs the
// full type.
UpdateChecks::~UpdateChecks() = default;

bool UpdateChecks::canCheckForUpdates() const
{
    return m_updater->canCheckForUpdates();
}

void UpdateChecks::checkForUpdates()
{
    m_updater->checkForUpdates();
}

void UpdateChecks::start()
{
    m_updater->start();
}

} // namespace velquist
