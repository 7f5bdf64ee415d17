// SPDX-License-Identifier: MIT
// The desktop integration: tray popover, settings pane, agent sheet, update
// windows.

#include "scene.h"

#include "shell/app_state.h"
#include "shell/mcp_auto_config.h"
#include "shell/mcp_process_manager.h"
#include "velquist/build_config.h"
#include "views/commands/feedback_address_view.h"
#include "views/commands/update_window.h"
#include "views/settings/auto_config_sheet.h"
#include "views/settings/mcp_settings_view.h"
#include "views/tray/menu_bar_popover.h"

#include <QDir>
#include <QFile>
#include <QPushButton>

namespace velquist::screenshots {

namespace {

// Builds the tray popover over the scene's app state and MCP manager.
MenuBarPopover *popover(SceneContext &ctx)
{
    // The callback discards its qint64 argument, so invoking it does nothing in these scenes.
    auto *view = new MenuBarPopover(ctx.appState(), ctx.appState().mcpManager(), [](qint64) {});
    // Rendered as a plain window: a popup would grab the pointer.
    view->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    return view;
}

void writeFile(const QString &path, const QByteArray &content)
{
    // Creates the parent directory first. For home + "/.cursor/mcp.json" this makes home/.cursor.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // Truncate drops any longer earlier content. If the file cannot be opened, nothing is written
    // and no error is reported.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
}

// Builds a fixed UpdateCheckResult. The current version is 0.1.0; the latest is 0.2.0 only when
// kind is updateAvailable, and 0.1.0 otherwise.
UpdateCheckResult result(UpdateCheckResult::Kind kind)
{
    UpdateCheckResult result;
    result.kind = kind;
    result.currentVersion = QStringLiteral("0.1.0");
    result.latestVersion =
        kind == UpdateCheckResult::Kind::updateAvailable ? QStringLiteral("0.2.0") : QStringLiteral("0.1.0");
    result.downloadPage = QUrl(QStringLiteral("https://example.org/velquist/0.2.0"));
    // The download page and error message are set for every kind, and which of them appear is left
    // to UpdateWindow.
    result.errorMessage = QStringLiteral("Connection refused");
    return result;
}

} // namespace

// Apps are seeded and loaded and the MCP manager is enabled before the popover is built, so the
// popover is created over that state.
static const SceneRegistration trayPopover{"tray_popover", {0, 0}, [](SceneContext &ctx) -> QWidget * {
                                               ctx.seedSampleApps();
                                               ctx.waitForApps();
                                               ctx.appState().mcpManager().setEnabled(true);
                                               return popover(ctx);
                                           }};

// More apps than the popover has room for: the list scrolls, the switch stays.
static const SceneRegistration trayPopoverMany{
    "tray_popover_many", {0, 0}, [](SceneContext &ctx) -> QWidget * {
        // Forty apps named "App 1" to "App 40". An i divisible by 3 gives an outgoing app, any
        // other i an incoming one, and odd i listens. So i = 0 is outgoing and not listening,
        // while i = 1 is incoming and listening.
        for (int i = 0; i < 40; ++i)
            ctx.addApp(QStringLiteral("App %1").arg(i + 1), QStringLiteral("app-%1").arg(i + 1),
                       i % 3 ? WebhookApp::AppType::incoming : WebhookApp::AppType::outgoing, i,
                       [i](WebhookApp &a) { a.isListening = i % 2; });
        ctx.waitForApps();
        return popover(ctx);
    }};

// No apps are added, so the popover shows an empty list with the MCP manager off.
static const SceneRegistration trayPopoverEmpty{"tray_popover_empty", {0, 0}, [](SceneContext &ctx) -> QWidget * {
                                                    ctx.appState().mcpManager().setEnabled(false);
                                                    return popover(ctx);
                                                }};

// Same view as settings_pane_off. The only difference is the manager's enabled flag, set before
// the view is constructed.
static const SceneRegistration settingsPane{"settings_pane", {0, 0}, [](SceneContext &ctx) -> QWidget * {
                                                ctx.appState().mcpManager().setEnabled(true);
                                                return new MCPSettingsView(ctx.appState().mcpManager());
                                            }};

static const SceneRegistration settingsPaneOff{"settings_pane_off", {0, 0}, [](SceneContext &ctx) -> QWidget * {
                                                   ctx.appState().mcpManager().setEnabled(false);
                                                   return new MCPSettingsView(ctx.appState().mcpManager());
                                               }};

// Claude Code already configured, Cursor with a broken file, Zed and VS Code
// installed, the others not.
static const SceneRegistration agentSheet{
    "agent_sheet", {0, 0}, [](SceneContext &ctx) -> QWidget * {
        const QString home = QDir::homePath();
        // The same binary path is written into the Claude config and given to MCPAutoConfig, so
        // the two must stay equal for the existing entry to match.
        const QByteArray binary = "/usr/local/bin/velquist-mcp";
        writeFile(home + QStringLiteral("/.claude.json"),
                  "{\"mcpServers\":{\"velquist\":{\"command\":\"" + binary + "\"}}}");
        // This content is not valid JSON, so the Cursor file cannot be parsed.
        writeFile(home + QStringLiteral("/.cursor/mcp.json"), "{ broken");
        // Only directories are created here, with no config files inside them.
        QDir(home).mkpath(QStringLiteral(".config/zed"));
        QDir(home).mkpath(QStringLiteral(".vscode"));
        auto *sheet = new AutoConfigSheet(MCPAutoConfig(QString::fromLatin1(binary), QStringLiteral("velquist"),
                                                        QString::fromUtf8(kBuiltInBundleId)));
        // Non-modal, so the sheet does not block input to other windows.
        sheet->setWindowModality(Qt::NonModal);
        // The clicks run only after the sheet is shown. The indices are positions in the sheet's
        // row order, so reordering its rows changes which agents get clicked.
        ctx.afterShown([sheet] {
            sheet->configureButton(2)->click(); // Cursor: fails
            sheet->configureButton(5)->click(); // Zed: configured, restart note
        });
        return sheet;
    }};

static const SceneRegistration agentSheetFresh{
    "agent_sheet_fresh", {0, 0}, [](SceneContext &) -> QWidget * {
        const QString home = QDir::homePath();
        // Only empty .cursor and .codex directories are created, with no config files, so no agent
        // has an existing entry.
        QDir(home).mkpath(QStringLiteral(".cursor"));
        QDir(home).mkpath(QStringLiteral(".codex"));
        auto *sheet =
            new AutoConfigSheet(MCPAutoConfig(QStringLiteral("/usr/local/bin/velquist-mcp"), QStringLiteral("velquist"),
                                              QString::fromUtf8(kBuiltInBundleId)));
        sheet->setWindowModality(Qt::NonModal);
        return sheet;
    }};

// Send Feedback... when no mail program took the link.
static const SceneRegistration feedbackAddress{"feedback_address", {0, 0}, [](SceneContext &) -> QWidget * {
                                                   // The address uses the reserved .invalid domain.
                                                   auto *view = new FeedbackAddressView(
                                                       QStringLiteral("support@velquist.invalid"));
                                                   view->setWindowModality(Qt::NonModal);
                                                   return view;
                                               }};

// Each update scene puts a new UpdateWindow into one state before returning it. Three use
// showResult with a different kind, and update_checking uses showChecking.
static const SceneRegistration updateAvailable{"update_available", {0, 0}, [](SceneContext &) -> QWidget * {
                                                   auto *window = new UpdateWindow;
                                                   window->showResult(result(UpdateCheckResult::Kind::updateAvailable));
                                                   return window;
                                               }};

static const SceneRegistration updateUpToDate{"update_up_to_date", {0, 0}, [](SceneContext &) -> QWidget * {
                                                  auto *window = new UpdateWindow;
                                                  window->showResult(result(UpdateCheckResult::Kind::upToDate));
                                                  return window;
                                              }};

static const SceneRegistration updateError{"update_error", {0, 0}, [](SceneContext &) -> QWidget * {
                                               auto *window = new UpdateWindow;
                                               window->showResult(result(UpdateCheckResult::Kind::failed));
                                               return window;
                                           }};

static const SceneRegistration updateChecking{"update_checking", {0, 0}, [](SceneContext &) -> QWidget * {
                                                  auto *window = new UpdateWindow;
                                                  window->showChecking();
                                                  return window;
                                              }};

} // namespace velquist::screenshots
