// SPDX-License-Identifier: MIT
#include "app/velquist_app.h"

#include "capture/local_listener.h"
#include "capture/web_socket_manager.h"
#include "platform/single_instance.h"
#include "shell/app_state.h"
#include "storage/app_database.h"
#include "velquist/build_config.h"
#include "views/commands/command_actions.h"
#include "views/commands/updater_controller.h"
#include "views/common/window_placement.h"
#include "views/main_window/content_view.h"
#include "views/settings/mcp_settings_view.h"
#include "views/tray/menu_bar_controller.h"
#include "views/tray/menu_bar_popover.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QIcon>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWebSocket>

namespace velquist {

VelquistApp::VelquistApp(Options options, QObject *parent) : QObject(parent)
{
    // The program keeps running with no window open; Quit ends it.
    QApplication::setQuitOnLastWindowClosed(false);
    start(options);
}

VelquistApp::VelquistApp(QObject *parent) : VelquistApp(Options{}, parent) {}

VelquistApp::~VelquistApp()
{
    // Windows read the state; they go first.
    for (const QPointer<ContentView> &window : std::as_const(m_mainWindows))
        delete window.data();
    delete m_settingsWindow.data();
}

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
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY")
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return std::nullopt;
    return QStringLiteral("Velquist is a desktop program and found no graphical session to show its window in "
                          "(neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                          "Start it from a desktop session, or on a machine without one under a virtual display:\n"
                          "  xvfb-run -a %1")
        .arg(QCoreApplication::arguments().value(0, QStringLiteral("velquist")));
}

// --- Start-up -----------------------------------------------------------------

void VelquistApp::start(const Options &options)
{
    m_updater = std::make_unique<UpdaterController>();
    // Linux has no activation policy to set: the first main window is raised
    // and activated when it opens.
    std::unique_ptr<AppDatabase> database;
    try {
        database = options.databasePath.isEmpty() ? std::make_unique<AppDatabase>()
                                                  : std::make_unique<AppDatabase>(options.databasePath);
    } catch (const DatabaseError &error) {
        showStartFailure(error.description());
        return;
    } catch (const std::exception &error) {
        showStartFailure(QString::fromUtf8(error.what()));
        return;
    }
    // Searches of the payload list read the trigram index where it has
    // reached; it follows new rows in the background.
    database->startSearchIndexing();

    AppState::Options stateOptions;
    stateOptions.listenerPort = options.listenerPort;
    stateOptions.activation = this;
    m_appState = std::make_unique<AppState>(std::move(database), stateOptions);

    m_notificationCoordinator = std::make_shared<NotificationCoordinator>(*m_appState, options.notifications);
    m_appState->setNotificationCoordinator(m_notificationCoordinator.get());
    // The ingester gets the coordinator only once the event loop runs:
    // captures stored before that are not announced.
    QMetaObject::invokeMethod(
        this, [this] { m_appState->setPayloadNotifier(m_notificationCoordinator); }, Qt::QueuedConnection);
}

void VelquistApp::showStartFailure(const QString &error)
{
    QMessageBox alert(QMessageBox::Critical, tr("Velquist"), tr("Velquist Failed to Start"));
    alert.setObjectName(QStringLiteral("startFailureAlert"));
    alert.setInformativeText(tr("Could not initialize the database: ") + error);
    alert.addButton(tr("Quit"), QMessageBox::AcceptRole);
    alert.exec();
}

// --- Windows ------------------------------------------------------------------

QList<ContentView *> VelquistApp::mainWindows() const
{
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
    auto *window = new ContentView(*m_appState, [this] { showSettingsWindow(); });
    window->setAttribute(Qt::WA_DeleteOnClose);
    installMenus(window);
    connect(window, &ContentView::appeared, this, &VelquistApp::mainWindowAppeared);
    // The window's content holds the subscription: a closed window no longer
    // takes part in the shutdown.
    connect(qApp, &QCoreApplication::aboutToQuit, window, [this] { applicationWillTerminate(); });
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
    if (!m_settingsWindow) {
        auto *window = new MCPSettingsView(*m_appState);
        window->setWindowTitle(tr("Settings"));
        WindowPlacement::install(window, [this]() -> QWidget * { return activeMainWindow(); });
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
    QMenuBar *menuBar = window->menuBar();

    QMenu *file = menuBar->addMenu(tr("&File"));
    QAction *newWindow = file->addAction(tr("New Window"), this, [this] { openMainWindow(); });
    newWindow->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    file->addSeparator();
    QAction *settings = file->addAction(tr("Settings..."), this, [this] { showSettingsWindow(); });
    settings->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Comma)});
    settings->setMenuRole(QAction::PreferencesRole);
    file->addSeparator();
    QAction *close = file->addAction(tr("Close Window"), window, &QWidget::close);
    close->setShortcut(QKeySequence::Close);
    // Straight to the end of the event loop: closing the windows first (as
    // QCoreApplication::quit() does) would take their shutdown with them.
    QAction *quit = file->addAction(tr("Quit"), this, [] { QCoreApplication::exit(0); });
    quit->setShortcut(QKeySequence::Quit);
    quit->setMenuRole(QAction::QuitRole);

    QMenu *help = menuBar->addMenu(tr("&Help"));
    QAction *about = help->addAction(tr("About Velquist"), window, [window] {
        QMessageBox::about(window, tr("About Velquist"),
                           tr("Velquist %1\nCaptures, inspects, forwards and replays webhooks.")
                               .arg(QApplication::applicationVersion()));
    });
    about->setMenuRole(QAction::AboutRole);

    auto *commands = new CommandActions(*m_appState, m_updater.get(), window);
    commands->addTo(menuBar, file, help);
}

void VelquistApp::activate(const QVariantMap &platformData)
{
    if (!m_appState)
        return;
    adoptActivationToken(platformData);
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
    if (!m_menuBarController)
        m_menuBarController = std::make_unique<MenuBarController>(*m_appState);
    m_notificationCoordinator->registerIfNeeded();
    m_notificationCoordinator->configure();
}

void VelquistApp::applicationWillTerminate()
{
    if (!m_appState)
        return;
    m_appState->webSocketManager().disconnectAll();
    m_appState->localListener().stop();
}

void VelquistApp::finishClosingConnections(std::chrono::milliseconds bound)
{
    if (!m_appState)
        return;
    const WebSocketManager &manager = m_appState->webSocketManager();
    const auto closing = [&manager] {
        const QList<QWebSocket *> sockets = manager.findChildren<QWebSocket *>();
        return std::any_of(sockets.cbegin(), sockets.cend(), [](const QWebSocket *socket) {
            return socket->state() != QAbstractSocket::UnconnectedState;
        });
    };
    const QDeadlineTimer deadline(bound);
    QEventLoop loop;
    QTimer poll;
    connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!closing() || deadline.hasExpired())
            loop.quit();
    });
    if (!closing())
        return;
    poll.start(10);
    loop.exec();
}

} // namespace velquist
