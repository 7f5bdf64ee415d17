// SPDX-License-Identifier: MIT
#pragma once

#include "shell/update_checks.h"

#include <QObject>
#include <QPointer>

#include <memory>

namespace velquist {

class UpdateWindow;

// Holds the program's software updater for the whole run and shows its
// windows: a check the user starts shows "checking" and then the outcome;
// the quiet daily check shows a window only for a newer version.
class UpdaterController : public QObject
{
    Q_OBJECT

public:
    // Takes `updater` (none: no updater, so nothing can be checked) and
    // starts it.
    explicit UpdaterController(std::unique_ptr<UpdateChecks> updater, QObject *parent = nullptr);
    ~UpdaterController() override;

    UpdateChecks *updater() const { return m_updater.get(); }
    // False without an updater and while a check runs.
    bool canCheckForUpdates() const;
    // Starts a check the user asked for; does nothing without an updater.
    void checkForUpdates();

    // The update window, while one is open.
    UpdateWindow *window() const;

Q_SIGNALS:
    void canCheckForUpdatesChanged(bool canCheck);

private:
    UpdateWindow *showWindow();

    std::unique_ptr<UpdateChecks> m_updater;
    QPointer<UpdateWindow> m_window;
};

} // namespace velquist
