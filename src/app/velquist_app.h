// SPDX-License-Identifier: MIT
#pragma once

#include "shell/application_activation.h"
#include "shell/notification_coordinator.h"
#include "shell/view_services.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

namespace velquist {

class AppCommands;
class AppServices;
class AppState;
class AppsObserver;
class CloudSync;
class ContentView;
class MenuBarController;
class UpdaterController;

// The desktop program and its composition root: it opens the database,
// builds and owns the services (the capture path, cloud sync, app commands,
// payload reads, the notification coordinator) and the state they feed, and
// hands each window the narrow services it needs. It runs its two kinds of
// window (main windows, the one settings window), what runs when a main
// window appears and the quit. Lives on the GUI thread for the whole run.
class VelquistApp : public QObject, private ApplicationActivation
{
    Q_OBJECT

public:
    struct Options
    {
        quint16 listenerPort = 8747;
        // Empty: the standard place in the user's data folder.
        QString databasePath;
        // How notifications reach the desktop; by default the session bus,
        // and only from the installed layout.
        NotificationCoordinator::Options notifications;
    };

    // Start-up. When the database cannot be opened it shows the critical
    // alert, returns once the user pressed "Quit", and nothing else starts.
    explicit VelquistApp(Options options, QObject *parent = nullptr);
    explicit VelquistApp(QObject *parent = nullptr);
    ~VelquistApp() override;

    // The application name, icon and desktop entry that windows and the
    // desktop shell see; call once after the QApplication exists.
    static void setUpApplicationIdentity();
    // Why no window can be shown here, with what to do instead; none when a
    // display (or a chosen Qt platform) is there.
    static std::optional<QString> missingGraphicalSession();

    bool isStarted() const { return m_appState != nullptr; }
    AppState *appState() const { return m_appState.get(); }
    // Null when the start failed.
    AppServices *services() const { return m_services.get(); }
    CloudSync *cloudSync() const { return m_cloudSync.get(); }
    AppCommands *commands() const { return m_commands.get(); }
    NotificationCoordinator *notificationCoordinator() const { return m_notificationCoordinator.get(); }
    // None until a main window first appeared.
    MenuBarController *menuBarController() const { return m_menuBarController.get(); }
    UpdaterController *updater() const { return m_updater.get(); }
    // Open main windows, oldest first.
    QList<ContentView *> mainWindows() const;
    QWidget *settingsWindow() const { return m_settingsWindow; }

    // A new main window, shown ("New Window", and the first one at launch).
    ContentView *openMainWindow();
    // Opens centred on the active main window.
    void showSettingsWindow();
    // The main window the user works in: the active one, else the newest
    // one shown; none when no main window shows.
    ContentView *activeMainWindow() const;
    // A later launch or the desktop asked for the program: a main window
    // comes forward, a new one when none is open.
    void activate(const QVariantMap &platformData = {});

    // Each showing of a main window's content.
    void mainWindowAppeared();
    // Quit ("Quit", a termination signal): with a main window open,
    // applicationWillTerminate(), then the event loop ends once the relay
    // sockets have finished their close handshake and the listener's
    // requests have ended, or after kShutdownWait, whichever comes first.
    // With no main window open it ends at once. Running forwards are not
    // awaited.
    void quit();
    static constexpr std::chrono::milliseconds kShutdownWait{100};
    // Closes the relay sockets and stops the listener; runs once. The open
    // main windows also run it when the event loop ends some other way.
    void applicationWillTerminate();

private:
    void start(const Options &options);
    void showStartFailure(const QString &error);
    void installMenus(ContentView *window);

    void activateIgnoringOtherApps() override;
    bool frontFirstKeyableWindow() override;
    void finishQuitWhenClosed();
    ViewServices viewServices() const;

    // Declaration order is the reverse of destruction: whatever refers to
    // another member is declared after it.
    std::unique_ptr<UpdaterController> m_updater;
    std::unique_ptr<AppServices> m_services;
    std::unique_ptr<CloudSync> m_cloudSync;
    std::unique_ptr<AppState> m_appState;
    std::unique_ptr<AppsObserver> m_appsObserver;
    std::unique_ptr<AppCommands> m_commands;
    std::shared_ptr<NotificationCoordinator> m_notificationCoordinator;
    std::unique_ptr<MenuBarController> m_menuBarController;
    QList<QPointer<ContentView>> m_mainWindows;
    QPointer<QWidget> m_settingsWindow;
    bool m_terminated = false;
    bool m_quitting = false;
    bool m_listenerDrained = false;
};

} // namespace velquist
