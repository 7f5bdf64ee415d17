// SPDX-License-Identifier: MIT
#include "app/velquist_app.h"

#include "capture/local_listener.h"
#include "capture/payload_ingester.h"
#include "capture/web_socket_manager.h"
#include "platform/single_instance.h"
#include "platform/software_updater.h"
#include "shell/app_commands.h"
#include "shell/app_services.h"
#include "shell/app_state.h"
#include "shell/apps_observer.h"
#include "shell/cloud_sync.h"
#include "shell/mcp_process_manager.h"
#include "shell/payload_reads.h"
#include "shell/update_checks.h"
#include "storage/app_database.h"
#include "velquist/build_config.h"
#include "views/commands/command_actions.h"
#include "views/commands/updater_controller.h"
#include "views/common/context_menu_keys.h"
#include "views/common/window_placement.h"
#include "views/main_window/content_view.h"
#include "views/settings/mcp_settings_view.h"
#include "views/tray/menu_bar_controller.h"
#include "views/tray/menu_bar_popover.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>

namespace velquist {

// If start() fails to open the database it returns early and leaves m_appState unset. activate,
// mainWindowAppeared, applicationWillTerminate and quit each test m_appState to handle that case.
VelquistApp::VelquistApp(Options options, QObject *parent) : QObject(parent)
{
    // The program keeps running with no window open; Quit ends it.
    QApplication::setQuitOnLastWindowClosed(false);
    ContextMenuKeys::install();
    start(options);
}

// Delegates with default-constructed Options, so the database path is empty and start() uses
// AppDatabase's default constructor.
VelquistApp::VelquistApp(QObject *parent) : VelquistApp(Options{}, parent) {}

VelquistApp::~VelquistApp()
{
    // Windows read the state and the services; they go first.
    for (const QPointer<ContentView> &window : std::as_const(m_mainWindows))
        delete window.data();
    // QPointer::data() is null if the settings window was never opened, and deleting null does
    // nothing.
    delete m_settingsWindow.data();
    // The tray controller is reset explicitly here, so it goes before the member destructors run.
    m_menuBarController.reset();
}

// Static. main calls it once the QApplication exists and before any window opens.
void VelquistApp::setUpApplicationIdentity()
{
    QApplication::setApplicationName(QStringLiteral("Velquist"));
    QApplication::setApplicationDisplayName(QStringLiteral("Velquist"));
    QApplication::setApplicationVersion(QStringLiteral(VELQUIST_VERSION));
    // Ties windows and notifications to the installed desktop entry.
    QGuiApplication::setDesktopFileName(QLatin1String(kBuiltInBundleId));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/velquist/velquist.svg")));
}

std::optional<QString> VelquistApp::missingGraphicalSession()
{
    // Any one of the three variables being non-empty counts as a session. QT_QPA_PLATFORM lets a
    // run with an explicit platform plugin, such as offscreen, pass without a display.
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY")
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return std::nullopt;
    // %1 is the program's first argument, or "velquist" when the argument list is empty, so the
    // suggested xvfb-run line names the command as it was run.
    return QStringLiteral("Velquist is a desktop program and found no graphical session to show its window in "
                          "(neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                          "Start it from a desktop session, or on a machine without one under a virtual display:\n"
                          "  xvfb-run -a %1")
        .arg(QCoreApplication::arguments().value(0, QStringLiteral("velquist")));
}

// --- Start-up -----------------------------------------------------------------

void VelquistApp::start(const Options &options)
{
    // Built before the database, so the updater chain exists even when start() stops early.
    // installMenus hands m_updater.get() to CommandActions.
    m_updater =
        std::make_unique<UpdaterController>(std::make_unique<UpdateChecks>(std::make_unique<SoftwareUpdater>()));
    // Linux has no activation policy to set: the first main window is raised
    // and activated when it opens.
    std::unique_ptr<AppDatabase> database;
    try {
        // An empty path picks AppDatabase's default location; a set path opens that file.
        database = options.databasePath.isEmpty() ? std::make_unique<AppDatabase>()
                                                  : std::make_unique<AppDatabase>(options.databasePath);
    } catch (const DatabaseError &error) {
        // Both catch branches show the modal alert and return, leaving m_services and m_appState
        // null.
        showStartFailure(error.description());
        return;
    } catch (const std::exception &error) {
        showStartFailure(QString::fromUtf8(error.what()));
        return;
    }
    // Searches of the payload list read the trigram index where it has
    // reached; it follows new rows in the background.
    database->startSearchIndexing();

    // The services take ownership of the database. The db reference below stays valid only as long
    // as m_services lives.
    m_services = std::make_unique<AppServices>(std::move(database), AppServices::Options{options.listenerPort});
    AppDatabase &db = m_services->database();
    m_cloudSync = std::make_unique<CloudSync>(db, m_services->relayAccount(), m_services->webSocketManager());
    AppState::Options stateOptions;
    // AppState is given this object as its activation target.
    stateOptions.activation = this;
    m_appState = std::make_unique<AppState>(stateOptions);
    m_appsObserver = std::make_unique<AppsObserver>(db, m_services->relayAccount(), m_cloudSync.get(), *m_appState);
    m_commands = std::make_unique<AppCommands>(db, m_services->relayAccount(), m_cloudSync.get(),
                                               &m_services->webSocketManager());
    // The listener is started only after the sync, observer and command objects above exist.
    m_services->localListener().start();

    // Shared because the ingester is also handed this pointer once the event loop runs.
    m_notificationCoordinator = std::make_shared<NotificationCoordinator>(*m_appState, options.notifications);
    m_appState->setNotificationCoordinator(m_notificationCoordinator.get());
    // The ingester gets the coordinator only once the event loop runs:
    // captures stored before that are not announced.
    QMetaObject::invokeMethod(
        this, [this] { m_services->ingester().setNotifier(m_notificationCoordinator); }, Qt::QueuedConnection);
}

ViewServices VelquistApp::viewServices() const
{
    // Holds references into m_commands and m_services, so it needs a successful start() and must
    // not outlive them.
    return ViewServices{*m_commands, m_services->mcpManager(), m_services->payloadReads(), m_services->replayService(),
                        m_services->database()};
}

void VelquistApp::showStartFailure(const QString &error)
{
    // Modal and blocking: the alert returns when Quit is pressed and does not end the program
    // itself.
    QMessageBox alert(QMessageBox::Critical, tr("Velquist"), tr("Velquist Failed to Start"));
    alert.setObjectName(QStringLiteral("startFailureAlert"));
    alert.setInformativeText(tr("Could not initialize the database: ") + error);
    alert.addButton(tr("Quit"), QMessageBox::AcceptRole);
    alert.exec();
}

// --- Windows ------------------------------------------------------------------

QList<ContentView *> VelquistApp::mainWindows() const
{
    // Closed windows free themselves, so their QPointers read null and are skipped.
    QList<ContentView *> windows;
    for (const QPointer<ContentView> &window : m_mainWindows) {
        if (window)
            windows.append(window.data());
    }
    return windows;
}

ContentView *VelquistApp::openMainWindow()
{
    Q_ASSERT(m_appState);
    auto *window = new ContentView(*m_appState, viewServices(), [this] { showSettingsWindow(); });
    // Closing frees the window, which nulls its entry in m_mainWindows and drops its aboutToQuit
    // connection.
    window->setAttribute(Qt::WA_DeleteOnClose);
    installMenus(window);
    connect(window, &ContentView::appeared, this, &VelquistApp::mainWindowAppeared);
    // The window holds the shutdown's subscription: with no window open, the
    // end of the event loop leaves the relay sockets and the listener to the
    // process's end.
    connect(qApp, &QCoreApplication::aboutToQuit, window, [this] { applicationWillTerminate(); });
    // Drops the entries of closed windows before adding the new one, so the list does not grow
    // with every window opened.
    m_mainWindows.removeAll(nullptr);
    m_mainWindows.append(window);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

void VelquistApp::showSettingsWindow()
{
    Q_ASSERT(m_appState);
    // There is only one settings window. It is created on first use with no parent, reused
    // afterwards, and deleted in the destructor.
    if (!m_settingsWindow) {
        auto *window = new MCPSettingsView(m_services->mcpManager());
        window->setWindowTitle(tr("Settings"));
        // The placement helper asks for the active main window each time, and that may be null.
        WindowPlacement::install(window, [this]() -> QWidget * { return activeMainWindow(); });
        // A settings window closes as a dialog does, and with the File
        // menu's Close Window keys.
        new QShortcut(QKeySequence(Qt::Key_Escape), window, window, &QWidget::close);
        new QShortcut(QKeySequence::Close, window, window, &QWidget::close);
        m_settingsWindow = window;
    }
    m_settingsWindow->show();
    m_settingsWindow->raise();
    m_settingsWindow->activateWindow();
}

ContentView *VelquistApp::activeMainWindow() const
{
    const QList<ContentView *> windows = mainWindows();
    for (ContentView *window : windows) {
        if (window->isActiveWindow())
            return window;
    }
    // Opened from elsewhere (the tray): the newest main window on screen.
    for (auto it = windows.crbegin(); it != windows.crend(); ++it) {
        if ((*it)->isVisible())
            return *it;
    }
    return nullptr;
}

void VelquistApp::installMenus(ContentView *window)
{
    // Each main window gets its own menu bar, so this runs once per window.
    QMenuBar *menuBar = window->menuBar();

    QMenu *file = menuBar->addMenu(tr("&File"));
    QAction *newWindow = file->addAction(tr("New &Window"), this, [this] { openMainWindow(); });
    newWindow->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    file->addSeparator();
    QAction *settings = file->addAction(tr("&Settings..."), this, [this] { showSettingsWindow(); });
    settings->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Comma)});
    settings->setMenuRole(QAction::PreferencesRole);
    file->addSeparator();
    // Close Window closes only this window; Quit goes through VelquistApp::quit.
    QAction *close = file->addAction(tr("&Close Window"), window, &QWidget::close);
    close->setShortcut(QKeySequence::Close);
    QAction *quit = file->addAction(tr("&Quit"), this, &VelquistApp::quit);
    quit->setShortcut(QKeySequence::Quit);
    quit->setMenuRole(QAction::QuitRole);

    QMenu *view = menuBar->addMenu(tr("&View"));
    view->addAction(window->sidebarToggle());

    QMenu *help = menuBar->addMenu(tr("&Help"));
    QAction *about = help->addAction(tr("&About Velquist"), window, [window] {
        QMessageBox::about(window, tr("About Velquist"),
                           tr("Velquist %1\nCaptures, inspects, forwards and replays webhooks.")
                               .arg(QApplication::applicationVersion()));
    });
    about->setMenuRole(QAction::AboutRole);

    // Parented to the window, so its actions are destroyed with it.
    auto *commands = new CommandActions(*m_appState, m_updater.get(), window);
    commands->addTo(menuBar, file, help);
}

void VelquistApp::activate(const QVariantMap &platformData)
{
    if (!m_appState)
        return;
    // The token from the second instance is taken before any window is raised.
    adoptActivationToken(platformData);
    // If any main window is visible, the existing windows are brought forward; otherwise a new
    // main window opens.
    for (ContentView *window : mainWindows()) {
        if (window->isVisible()) {
            frontFirstKeyableWindow();
            return;
        }
    }
    openMainWindow();
}

void VelquistApp::activateIgnoringOtherApps()
{
    // Nothing application-wide on Linux: activation is per window, below.
}

// Main windows come first in opening order, then the settings window. The first visible one is
// restored if minimized, raised and activated. Returns false when none is visible.
bool VelquistApp::frontFirstKeyableWindow()
{
    QList<QWidget *> windows;
    for (ContentView *window : mainWindows())
        windows.append(window);
    if (m_settingsWindow)
        windows.append(m_settingsWindow);
    for (QWidget *window : std::as_const(windows)) {
        if (!window->isVisible())
            continue;
        if (window->isMinimized())
            window->showNormal();
        window->raise();
        window->activateWindow();
        return true;
    }
    return false;
}

// --- Appearance and shutdown --------------------------------------------------

void VelquistApp::mainWindowAppeared()
{
    if (!m_appState)
        return;
    // The tray controller is created on the first window appearance only; later appearances reuse
    // it.
    if (!m_menuBarController)
        m_menuBarController = std::make_unique<MenuBarController>(*m_appState, m_services->mcpManager());
    // Runs on every main window appearance: registration happens once if needed, then configure is
    // called each time.
    m_notificationCoordinator->registerIfNeeded();
    m_notificationCoordinator->configure();
}

void VelquistApp::applicationWillTerminate()
{
    // Every open main window connects aboutToQuit here, and quit() calls it too. m_terminated
    // makes only the first call disconnect and drain.
    if (!m_appState || m_terminated)
        return;
    m_terminated = true;
    m_services->webSocketManager().disconnectAll();
    // Stops listening; the requests under way get until the end of the
    // shutdown wait to finish.
    m_services->localListener().drain(kShutdownWait);
}

void VelquistApp::quit()
{
    // Start failed and there are no services to close, so it exits at once.
    if (!m_appState) {
        QCoreApplication::exit(0);
        return;
    }
    // A second Quit during the wait is ignored, which stops the signals from being connected
    // twice.
    if (m_quitting)
        return;
    m_quitting = true;
    // The shutdown runs with the main windows open; with none, nothing waits.
    if (mainWindows().isEmpty()) {
        QCoreApplication::exit(0);
        return;
    }
    WebSocketManager &sockets = m_services->webSocketManager();
    LocalListener &listener = m_services->localListener();
    // Connected before applicationWillTerminate, so a close or drain that ends during that call is
    // still seen.
    connect(&sockets, &WebSocketManager::closingSocketsEnded, this, &VelquistApp::finishQuitWhenClosed);
    connect(&listener, &LocalListener::drained, this, [this] {
        m_listenerDrained = true;
        finishQuitWhenClosed();
    });
    // Sets m_terminated, so the aboutToQuit calls from the windows later do nothing.
    applicationWillTerminate();
    // The bound: sockets whose relay never answers the close and forwards
    // that never end are left to the process's end.
    QTimer::singleShot(kShutdownWait, this, [] { QCoreApplication::exit(0); });
    // Checks at once in case the drain and the socket closes have already completed.
    finishQuitWhenClosed();
}

void VelquistApp::finishQuitWhenClosed()
{
    // All three conditions are needed. With the listener drained but two sockets still closing,
    // nothing happens until closingSocketsEnded calls this again.
    if (m_quitting && m_listenerDrained && m_services->webSocketManager().closingSocketCount() == 0)
        QCoreApplication::exit(0);
}

} // namespace velquist
