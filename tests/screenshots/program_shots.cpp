// SPDX-License-Identifier: MIT
#include "program_shots.h"

#include "scene.h"

#include "support/isolated_home.h"
#include "velquist/build_config.h"
#include "views/apps/sidebar.h"
#include "views/common/appearance.h"
#include "views/common/context_menu_keys.h"
#include "views/main_window/content_view.h"

#include <QApplication>
#include <QDialog>
#include <QListView>
#include <QMenu>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <chrono>

namespace velquist::screenshots {

namespace {

using namespace std::chrono_literals;

// Runs xdotool synchronously for up to 10 seconds. `ok` is true only on a normal exit with code 0;
// the trimmed output is returned in every case, including a timeout.
QByteArray runTool(const QStringList &arguments, bool *ok = nullptr)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    const bool finished = tool.waitForFinished(10000);
    if (ok)
        *ok = finished && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    return tool.readAllStandardOutput().trimmed();
}

// The first visible window whose title is exactly `title`, waited for.
WId findWindow(const QString &title)
{
    WId found = 0;
    const bool appeared = QTest::qWaitFor(
        [&] {
            // The title is anchored with ^ and $ so only an exact match is found. xdotool prints
            // one window id per line and the first is taken; empty output converts to 0, so
            // polling goes on for up to 15 seconds.
            const QByteArray ids = runTool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                            QStringLiteral("--name"), QLatin1Char('^') + title + QLatin1Char('$')});
            found = WId(ids.split('\n').value(0).toULongLong());
            return found != 0;
        },
        15000);
    return appeared ? found : 0;
}

quint16 freePort()
{
    // Port 0 lets the system choose a free port; the probe closes on return and only the number is
    // passed on.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool grab(WId window, const QString &path)
{
    // Let the window finish its first layout and paint.
    QTest::qWait(1500);
    // grabWindow takes the X window id of the other process's window.
    const QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(window);
    const bool saved = !picture.isNull() && picture.save(path);
    QTextStream(stdout) << (saved ? "wrote " : "FAILED ") << path << '\n';
    return saved;
}

// The first app in seedSampleApps' order gets two payloads, received 600 and 120 seconds before
// now; only the first has a forward status of 200.
void seed(SceneContext &context)
{
    const QList<WebhookApp> apps = context.seedSampleApps();
    const qint64 stripe = *apps.first().id;
    context.addPayload(stripe, QStringLiteral("POST"),
                       QStringLiteral(R"({"type":"invoice.paid","data":{"object":{"id":"in_1","amount_paid":4200}}})"),
                       600, [](Payload &p) {
                           p.eventType = QStringLiteral("invoice.paid");
                           p.forwardStatus = 200;
                       });
    context.addPayload(stripe, QStringLiteral("POST"), QStringLiteral(R"({"type":"customer.created"})"), 120,
                       [](Payload &p) { p.eventType = QStringLiteral("customer.created"); });
}

int captureOnce(const QString &program, const QDir &out, const QString &scheme)
{
    const QString bundleId = QString::fromLatin1(kBuiltInBundleId);
    // The seeded file lies at data/<bundle id>/velquist.sqlite inside the isolated home.
    SceneContext context(QStringLiteral("data/") + bundleId + QStringLiteral("/velquist.sqlite"));
    seed(context);

    // The environment is read after SceneContext's constructor has set its variables, so the child
    // inherits the emptied relay credentials.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELQUIST_APPEARANCE"), scheme);
    // A fresh free port for each run keeps the child's listener from clashing with one already
    // bound.
    environment.insert(QStringLiteral("VELQUIST_LISTENER_PORT"), QString::number(freePort()));
    // Nothing leaves the machine: the feed's port refuses at once.
    environment.insert(QStringLiteral("VELQUIST_UPDATE_FEED_URL"), QStringLiteral("http://127.0.0.1:9/latest.json"));
    QProcess velquist;
    velquist.setProcessEnvironment(environment);
    velquist.setProcessChannelMode(QProcess::ForwardedChannels);
    velquist.start(program);
    if (!velquist.waitForStarted()) {
        QTextStream(stderr) << "cannot start " << program << '\n';
        return 2;
    }

    int failures = 0;
    const WId main = findWindow(QStringLiteral("Velquist"));
    if (!main) {
        QTextStream(stderr) << "no main window appeared\n";
        // Two failures, because neither the main nor the settings picture can be taken.
        failures += 2;
    } else {
        failures += grab(main, out.filePath(QStringLiteral("program_main-%1.png").arg(scheme))) ? 0 : 1;
        // Focuses the main window, waiting until focus has moved, then sends ctrl+comma; the
        // Settings window it opens is then waited for by title.
        runTool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(main), QStringLiteral("key"),
                 QStringLiteral("ctrl+comma")});
        const WId settings = findWindow(QStringLiteral("Settings"));
        // A settings window that never appears skips the grab and counts as one failure.
        failures +=
            settings && grab(settings, out.filePath(QStringLiteral("program_settings-%1.png").arg(scheme))) ? 0 : 1;
    }

    // The program is asked to quit and is killed if it has not ended after 10 seconds.
    velquist.terminate();
    if (!velquist.waitForFinished(10000)) {
        velquist.kill();
        velquist.waitForFinished();
    }
    return failures;
}

// A window manager for the X display, as a desktop has one: openbox where it
// is installed. It frames and places windows; it composites nothing.
class WindowManager
{
public:
    // Starts openbox only on the xcb platform and only when it is on PATH; otherwise no process
    // starts, and the destructor sees NotRunning and does nothing. The pause gives openbox time to
    // take the display before any window maps.
    WindowManager()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb")
            || QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty())
            return;
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        m_process.waitForStarted();
        QTest::qWait(1000);
    }
    ~WindowManager()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        m_process.waitForFinished(5000);
    }

private:
    QProcess m_process;
};

// What the screen shows now, whole.
bool grabScreen(const QString &path)
{
    // The pause lets the windows just opened finish painting before the screen is read.
    QTest::qWait(700);
    bool saved = false;
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        // Clients may not read the screen on Wayland; weston's screenshooter
        // (weston started with --debug) writes it to its working folder.
        QTemporaryDir folder;
        QProcess shooter;
        shooter.setWorkingDirectory(folder.path());
        shooter.start(QStringLiteral("weston-screenshooter"), QStringList());
        // The exit code is checked only after the process has finished; the first PNG file found
        // in the folder is taken.
        const QStringList written = shooter.waitForFinished(15000) && shooter.exitCode() == 0
            ? QDir(folder.path()).entryList({QStringLiteral("*.png")})
            : QStringList();
        // QFile::copy does not overwrite an existing file, so any earlier picture at `path` is
        // removed first.
        QFile::remove(path);
        saved = !written.isEmpty() && QFile::copy(QDir(folder.path()).filePath(written.first()), path);
    } else {
        // The root window, as xwd -root and import -window root read it.
        const QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(0);
        saved = !picture.isNull() && picture.save(path);
    }
    QTextStream(stdout) << (saved ? "wrote " : "FAILED ") << path << '\n';
    return saved;
}

// Builds the main window in this process for one scheme, then shows the creation sheet and a
// context menu one after the other. Returns 2 when the main window is never exposed, otherwise the
// failure count (at most 4).
int captureDesktopOnce(const QString &label, const QDir &out, Appearance::Scheme scheme)
{
    Appearance::apply(scheme);
    const QString suffix = scheme == Appearance::Scheme::dark ? QStringLiteral("-dark") : QStringLiteral("-light");
    SceneContext context;
    context.seedSampleApps();
    testing::WiredState &state = context.appState();
    auto window = std::make_unique<ContentView>(state, state.viewServices(), std::function<void()>());
    window->show();
    window->activateWindow();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return 2;
    // The first app is selected before the sheet opens.
    state.setSelectedAppId(state.apps().constFirst().id);
    SceneContext::settle(300);

    int failures = 0;
    state.setIsShowingCreation(true);
    QDialog *sheet = window->creationSheet();
    // A sheet that never shows counts as a failure, but the screen is still grabbed.
    if (!sheet || !QTest::qWaitForWindowExposed(sheet))
        ++failures;
    failures += grabScreen(out.filePath(QStringLiteral("desktop_%1_sheet%2.png").arg(label, suffix))) ? 0 : 1;
    if (sheet)
        sheet->reject();
    SceneContext::settle(300);

    // A row's context menu, opened from the keyboard.
    window->activateWindow();
    QListView *apps = window->sidebar()->listView();
    apps->setFocus(Qt::OtherFocusReason);
    // Row 1 is the second row of the sidebar's list.
    apps->setCurrentIndex(apps->model()->index(1, 0));
    ContextMenuKeys::openContextMenu(apps);
    // The menu opened by openContextMenu is looked up as the application's active popup.
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    if (!menu || !QTest::qWaitForWindowExposed(menu))
        ++failures;
    failures += grabScreen(out.filePath(QStringLiteral("desktop_%1_menu%2.png").arg(label, suffix))) ? 0 : 1;
    if (menu)
        menu->close();
    window.reset();
    SceneContext::settle(100);
    return failures;
}

} // namespace

int captureProgram(const QString &program, const QDir &out)
{
    // xdotool and grabbing another process's window by id both need an X display.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        QTextStream(stderr) << "--program needs an X display and QT_QPA_PLATFORM=xcb "
                               "(scripts/screenshots.sh --program runs it under Xvfb)\n";
        return 1;
    }
    // One window manager lasts for both appearance passes and is stopped when this function
    // returns.
    const WindowManager windowManager;
    int failures = 0;
    for (const QString &scheme : {QStringLiteral("light"), QStringLiteral("dark")})
        failures += captureOnce(program, out, scheme);
    return failures;
}

int captureDesktop(const QString &label, const QDir &out)
{
    // Only offscreen is refused; xcb and Wayland platforms both go on, and grabScreen picks the
    // capture method.
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        QTextStream(stderr) << "--desktop needs a real display (scripts/screenshots.sh --program runs it under "
                               "Xvfb and weston)\n";
        return 1;
    }
    const WindowManager windowManager;
    int failures = 0;
    for (auto scheme : {Appearance::Scheme::light, Appearance::Scheme::dark})
        failures += captureDesktopOnce(label, out, scheme);
    return failures;
}

} // namespace velquist::screenshots
