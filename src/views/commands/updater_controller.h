// SPDX-License-Identifier: MIT
#pragma once

#include "platform/software_updater.h"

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
    // The updater on the build's feed, started at once.
    explicit UpdaterController(QObject *parent = nullptr);
    // Takes `updater` (none: no updater, so nothing can be checked) and
    // starts it.
    explicit UpdaterController(std::unique_ptr<SoftwareUpdater> updater, QObject *parent = nullptr);
    ~UpdaterController() override;

    SoftwareUpdater *updater() const { return m_updater.get(); }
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

    std::unique_ptr<SoftwareUpdater> m_updater;
    QPointer<UpdateWindow> m_window;
};

} // namespace velquist
