// SPDX-License-Identifier: MIT
#include "platform/user_defaults.h"
#include "shell/mcp_auto_config.h"
#include "shell/mcp_process_manager.h"
#include "views/common/label.h"
#include "views/common/palette.h"
#include "views/common/status_dot.h"
#include "views/common/switch_button.h"
#include "views/settings/auto_config_sheet.h"
#include "views/settings/mcp_settings_view.h"

#include "support/app_state_fixture.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace velquist;
using namespace velquist::testing;
using namespace std::chrono_literals;

namespace {

enum Agent { claudeCode, codex, cursor, windsurf, vscode, zed };

// Creates the parent folders first, so a path deep under a fresh home can be written. Truncate
// makes a second write replace the old content rather than add to it. A failed QVERIFY here
// returns only from this helper, and the calling test goes on.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// For key "servers" and binary /b this gives {"servers":{"velquist":{"command":"/b"}}}. The key
// names the top-level object that the agent's config file uses for its servers.
QByteArray configuredEntry(const char *key, const QString &binary)
{
    return QByteArray("{\"") + key + "\":{\"velquist\":{\"command\":\"" + binary.toUtf8() + "\"}}}";
}

} // namespace

class TestMCPSettingsView : public QObject
{
    Q_OBJECT

    // QSettings fixes its folder at first use: one home for the whole run.
    std::optional<IsolatedHome> m_runHome;
    // Keeps VELQUIST_MCP_PATH set for the whole run, so every sheet finds the fake binary.
    std::optional<ScopedEnvironmentVariable> m_binary;
    // An executable file standing for velquist-mcp.
    QString m_binaryPath;

    // Returns nullptr when the click opened no sheet or the sheet is hidden, so callers can check
    // it with QVERIFY(sheet).
    AutoConfigSheet *openSheet(MCPSettingsView &view)
    {
        view.configureAgentToolsButton()->click();
        AutoConfigSheet *sheet = view.autoConfigSheet();
        return sheet && sheet->isVisible() ? sheet : nullptr;
    }

private Q_SLOTS:
    // The binary is created inside the isolated home, so nothing outside the run's folder is
    // touched. It must be executable by its owner before the variable is set, and the last check
    // shows that the lookup resolves to exactly this path.
    void initTestCase()
    {
        m_runHome.emplace();
        m_binaryPath = m_runHome->filePath(QStringLiteral("opt/bin/velquist-mcp"));
        writeFile(m_binaryPath, "#!/bin/sh\n");
        QVERIFY(QFile::setPermissions(m_binaryPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        m_binary.emplace("VELQUIST_MCP_PATH", m_binaryPath.toUtf8());
        QCOMPARE(MCPAutoConfig::findMCPBinary(), m_binaryPath);
    }

    // The home lasts for the whole run, so the stored switch state is cleared before each test to
    // start it from Disabled.
    void init() { openUserDefaults()->remove(QLatin1String(MCPProcessManager::kEnabledKey)); }

    void switchAndStatusLine()
    {
        AppStateFixture fixture;
        MCPSettingsView view(fixture.state->mcpManager());
        view.show();
        QCOMPARE(view.size(), QSize(420, 240));
        QVERIFY(!view.enableSwitch()->isChecked());
        QCOMPARE(view.statusLabel()->text(), QStringLiteral("Disabled"));
        QCOMPARE(view.statusDot()->currentColor(), StatusDot::dimmed());

        // A real mouse click on the switch changes the shared manager's status and stores true
        // under the enabled key.
        QTest::mouseClick(view.enableSwitch(), Qt::LeftButton);
        QCOMPARE(fixture.state->mcpManager().status(), MCPProcessManager::Status::enabled);
        QCOMPARE(openUserDefaults()->value(QLatin1String(MCPProcessManager::kEnabledKey)), QVariant(true));
        QCOMPARE(view.statusLabel()->text(), QStringLiteral("Enabled"));
        QCOMPARE(view.statusDot()->currentColor(), Palette::green());

        // The other switch (the tray's) moves this one.
        fixture.state->mcpManager().setEnabled(false);
        QVERIFY(!view.enableSwitch()->isChecked());
        QCOMPARE(view.statusLabel()->text(), QStringLiteral("Disabled"));
    }

    void configureAllNeedsTwoEligibleAgents()
    {
        AppStateFixture fixture;
        MCPSettingsView view(fixture.state->mcpManager());
        view.show();

        // An empty home: only Claude Code, whose file would sit in the home
        // itself, is detected.
        AutoConfigSheet *sheet = openSheet(view);
        QVERIFY(sheet);
        // There is one row per Agent value, six in all, listed in the enum's order.
        QCOMPARE(sheet->tools().size(), 6);
        QVERIFY(sheet->configureButton(claudeCode));
        QCOMPARE(sheet->trailingText(cursor), QStringLiteral("Not installed"));
        // A single eligible agent is not enough to show "Configure all".
        QVERIFY(!sheet->configureAllButton()->isVisibleTo(sheet));
        sheet->close();
        // Waits for the view to let go of the closed sheet, so the next click builds a fresh one
        // that detects again.
        QTRY_VERIFY(!view.autoConfigSheet());

        // Reopening detects again: now Cursor's folder exists.
        QDir(fixture.home.path()).mkpath(QStringLiteral(".cursor"));
        sheet = openSheet(view);
        QVERIFY(sheet);
        QVERIFY(sheet->configureAllButton()->isVisibleTo(sheet));
        // Configuring Cursor leaves Claude Code as the only eligible agent, so "Configure all"
        // hides again.
        sheet->configureButton(cursor)->click();
        QCOMPARE(sheet->trailingText(cursor), QStringLiteral("Configured"));
        QVERIFY(!sheet->configureAllButton()->isVisibleTo(sheet));
        QCOMPARE(sheet->restartNote()->text(), QStringLiteral("Restart Cursor to activate"));
        // The click really writes Cursor's file into the fake home.
        QVERIFY(QFile::exists(fixture.home.filePath(QStringLiteral(".cursor/mcp.json"))));
    }

    void configureAllShowsTheFirstSuccessNote()
    {
        AppStateFixture fixture;
        // Claude Code's file already points at the fake binary. Cursor and Zed only have folders,
        // so two agents need configuring.
        writeFile(fixture.home.filePath(QStringLiteral(".claude.json")), configuredEntry("mcpServers", m_binaryPath));
        QDir(fixture.home.path()).mkpath(QStringLiteral(".cursor"));
        QDir(fixture.home.path()).mkpath(QStringLiteral(".config/zed"));
        MCPSettingsView view(fixture.state->mcpManager());
        view.show();
        AutoConfigSheet *sheet = openSheet(view);
        QVERIFY(sheet);
        QCOMPARE(sheet->trailingText(claudeCode), QStringLiteral("Configured"));
        QVERIFY(!sheet->restartNote()->isVisibleTo(sheet));
        QVERIFY(sheet->configureAllButton()->isVisibleTo(sheet));

        sheet->configureAllButton()->click();
        using Kind = AgentTool::ConfigResult::Kind;
        // The already configured agent keeps its kind, and only the two others report success.
        QCOMPARE(sheet->tools()[claudeCode].result->kind, Kind::alreadyConfigured);
        QCOMPARE(sheet->tools()[cursor].result->kind, Kind::success);
        QCOMPARE(sheet->tools()[zed].result->kind, Kind::success);
        for (Agent agent : {claudeCode, cursor, zed})
            QCOMPARE(sheet->trailingText(agent), QStringLiteral("Configured"));
        QCOMPARE(sheet->trailingText(codex), QStringLiteral("Not installed"));
        QVERIFY(sheet->restartNote()->isVisibleTo(sheet));
        // Claude Code's row comes first but was already configured, so the note names Cursor.
        // Cursor is the first success in row order, ahead of Zed.
        QCOMPARE(sheet->restartNote()->text(), QStringLiteral("Restart Cursor to activate"));
        QVERIFY(!sheet->configureAllButton()->isVisibleTo(sheet));
    }

    void failuresShowInTheRow()
    {
        AppStateFixture fixture;
        const QString cursorFile = fixture.home.filePath(QStringLiteral(".cursor/mcp.json"));
        const QString vscodeFile = fixture.home.filePath(QStringLiteral(".vscode/mcp.json"));
        // This file has ten bytes that do not parse as JSON.
        writeFile(cursorFile, "{ not json");
        writeFile(vscodeFile, configuredEntry("servers", m_binaryPath));
        QDir(fixture.home.path()).mkpath(QStringLiteral(".codex"));
        MCPSettingsView view(fixture.state->mcpManager());
        view.show();
        AutoConfigSheet *sheet = openSheet(view);
        QVERIFY(sheet);
        QCOMPARE(sheet->trailingText(vscode), QStringLiteral("Configured"));

        sheet->configureButton(cursor)->click();
        QCOMPARE(sheet->trailingText(cursor), QStringLiteral("Failed: Config file exists but contains invalid JSON"));
        QVERIFY(!sheet->configureButton(cursor)); // no retry in this sheet
        // The size is still ten bytes, which shows the failed configure did not rewrite the file.
        QCOMPARE(QFile(cursorFile).size(), qint64(10)); // left untouched

        // Found configured, then a configure fails: still "Configured".
        writeFile(vscodeFile, "[]");
        // Rewriting the VS Code file does not change the rows found when the sheet opened. Claude
        // Code and Codex are still eligible, so the button shows.
        QVERIFY(sheet->configureAllButton()->isVisibleTo(sheet)); // Claude Code and Codex
        sheet->configureAllButton()->click();
        // The configure attempt on the rewritten file records a failure, but the row keeps the
        // text it got at detection.
        QCOMPARE(sheet->tools()[vscode].result->kind, AgentTool::ConfigResult::Kind::failed);
        QCOMPARE(sheet->trailingText(vscode), QStringLiteral("Configured"));
    }

    // Restoring the minimised sheet keeps this opening's results: the
    // failure, the restart note and the missing "Configure" buttons.
    void restoreFromMinimisedKeepsTheResults()
    {
        AppStateFixture fixture;
        writeFile(fixture.home.filePath(QStringLiteral(".cursor/mcp.json")), "{ not json");
        QDir(fixture.home.path()).mkpath(QStringLiteral(".codex"));
        MCPSettingsView view(fixture.state->mcpManager());
        view.show();
        AutoConfigSheet *sheet = openSheet(view);
        QVERIFY(sheet);
        sheet->configureButton(cursor)->click();
        sheet->configureButton(codex)->click();
        const QString failure = QStringLiteral("Failed: Config file exists but contains invalid JSON");
        QCOMPARE(sheet->trailingText(cursor), failure);
        QVERIFY(sheet->restartNote()->isVisibleTo(sheet));
        const QString note = sheet->restartNote()->text();

        // Counts only the show events that the window system sends. The filter returns false, so
        // the sheet still receives every event.
        int shownByTheSystem = 0;
        struct ShowCounter : QObject
        {
            int &count;
            explicit ShowCounter(int &c) : count(c) {}
            bool eventFilter(QObject *, QEvent *event) override
            {
                if (event->type() == QEvent::Show && event->spontaneous())
                    ++count;
                return false;
            }
        } counter(shownByTheSystem);
        sheet->installEventFilter(&counter);
        sheet->showMinimized();
        QTRY_VERIFY(sheet->isMinimized());
        sheet->showNormal();
        QTRY_VERIFY(!sheet->isMinimized());
        sheet->removeEventFilter(&counter);
        // The whole minimise and restore round must produce exactly one system show, the restore
        // itself.
        QCOMPARE(shownByTheSystem, 1);

        QCOMPARE(sheet->trailingText(cursor), failure);
        QVERIFY(!sheet->configureButton(cursor));
        QVERIFY(!sheet->configureButton(codex));
        QVERIFY(sheet->restartNote()->isVisibleTo(sheet));
        QCOMPARE(sheet->restartNote()->text(), note);
    }

    void copyJsonConfirmsForTwoSecondsFromEachClick()
    {
        AppStateFixture fixture;
        MCPSettingsView view(fixture.state->mcpManager());
        view.show();
        AutoConfigSheet *sheet = openSheet(view);
        QVERIFY(sheet);
        QPushButton *copy = sheet->copyButton();
        QCOMPARE(copy->text(), QStringLiteral("Copy JSON"));

        // Timed from the first click, to tell the first click's two-second reset apart from one
        // restarted by the second click.
        QElapsedTimer sinceFirst;
        sinceFirst.start();
        copy->click();
        QCOMPARE(copy->text(), QStringLiteral("Copied"));
        // The clipboard holds the manual snippet, and that snippet names the fake binary.
        QCOMPARE(QGuiApplication::clipboard()->text(), MCPAutoConfig::forApplication().manualConfigSnippet());
        QVERIFY(QGuiApplication::clipboard()->text().contains(m_binaryPath));
        // A second click a second later, from the event loop.
        bool secondClicked = false;
        QTimer::singleShot(1000, copy, [&] {
            copy->click();
            secondClicked = true;
        });
        // The 3000 ms timeout is long enough for a reset three seconds after the first click to
        // also pass. The elapsed check below is what rules that case out.
        QTRY_COMPARE_WITH_TIMEOUT(copy->text(), QStringLiteral("Copy JSON"), 3000);
        QVERIFY(secondClicked);
        // The first click's reset, not one two seconds after the second.
        QVERIFY2(sinceFirst.elapsed() < 2700, qPrintable(QString::number(sinceFirst.elapsed())));
        // After the reset the sheet no longer reports a copy.
        QVERIFY(!sheet->copiedManualConfig());
    }

    void returnClosesTheSheet()
    {
        AppStateFixture fixture;
        QDir(fixture.home.path()).mkpath(QStringLiteral(".cursor"));
        MCPSettingsView view(fixture.state->mcpManager());
        view.show();
        AutoConfigSheet *sheet = openSheet(view);
        QVERIFY(sheet);
        // Done is the default button, so Return triggers it even while another button has focus.
        QVERIFY(sheet->doneButton()->isDefault());
        sheet->configureButton(cursor)->setFocus(); // Return is Done's, whatever has focus
        QTest::keyClick(sheet, Qt::Key_Return);
        QTRY_VERIFY(!view.showingAutoConfig());
        // Closing with Done configures nothing, so Cursor's file is never written.
        QVERIFY(!QFile::exists(fixture.home.filePath(QStringLiteral(".cursor/mcp.json"))));
    }
};

// QTEST_MAIN builds the application object, and the widget tests need it.
QTEST_MAIN(TestMCPSettingsView)
#include "tst_mcp_settings_view.moc"
