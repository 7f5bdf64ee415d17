// SPDX-License-Identifier: MIT
#include "views/commands/updater_controller.h"

#include "views/commands/update_window.h"
#include "views/common/window_placement.h"

#include <QApplication>

namespace velquist {

UpdaterController::UpdaterController(std::unique_ptr<UpdateChecks> updater, QObject *parent)
    : QObject(parent), m_updater(std::move(updater))
{
    // With no updater, nothing is connected or started, and canCheckForUpdates() stays false.
    if (!m_updater)
        return;
    connect(m_updater.get(), &UpdateChecks::canCheckForUpdatesChanged, this,
            &UpdaterController::canCheckForUpdatesChanged);
    // Only a check the user started reports here; if its window was closed and deleted meanwhile,
    // m_window is null and the result is dropped.
    connect(m_updater.get(), &UpdateChecks::userCheckFinished, this, [this](const UpdateCheckResult &result) {
        // Closed while checking: the user no longer waits for it.
        if (m_window)
            showWindow()->showResult(result);
    });
    // A background find always opens the window, even when the user hasn't asked for a check.
    connect(m_updater.get(), &UpdateChecks::updateFound, this,
            [this](const UpdateCheckResult &result) { showWindow()->showResult(result); });
    // start() runs after the connections so nothing it emits from then on is missed.
    m_updater->start();
}

UpdaterController::~UpdaterController()
{
    // The window has no parent, so it isn't deleted together with the controller; if it was
    // already closed, data() is null and the delete does nothing.
    delete m_window.data();
}

bool UpdaterController::canCheckForUpdates() const
{
    return m_updater && m_updater->canCheckForUpdates();
}

UpdateWindow *UpdaterController::window() const
{
    return m_window.data();
}

void UpdaterController::checkForUpdates()
{
    if (!canCheckForUpdates())
        return;
    // The window is made before the check starts because the userCheckFinished handler only
    // reports into an existing window.
    showWindow()->showChecking();
    m_updater->checkForUpdates();
}

UpdateWindow *UpdaterController::showWindow()
{
    if (!m_window) {
        // Parentless, so it is a top-level window; WA_DeleteOnClose makes m_window go null once it
        // is closed.
        m_window = new UpdateWindow;
        m_window->setAttribute(Qt::WA_DeleteOnClose);
        // Over the window the user is in, usually the main window.
        WindowPlacement::install(m_window, [] { return QApplication::activeWindow(); });
    }
    // An existing window is reused and brought to the front rather than opened a second time.
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    return m_window;
}

} // namespace velquist
