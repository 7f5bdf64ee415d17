// SPDX-License-Identifier: MIT
#pragma once

#include <QPointer>
#include <QWidget>

class QPushButton;

namespace velquist {

class MCPProcessManager;
class AutoConfigSheet;
class Label;
class StatusDot;
class SwitchButton;

// The settings window's content: the MCP switch (the same one as the tray
// popover's) with its status line, and the button that opens the
// agent-configuration sheet over the settings window.
class MCPSettingsView : public QWidget
{
    Q_OBJECT

public:
    static constexpr QSize kSize{420, 240};

    explicit MCPSettingsView(MCPProcessManager &mcp, QWidget *parent = nullptr);

    SwitchButton *enableSwitch() const { return m_switch; }
    StatusDot *statusDot() const { return m_dot; }
    Label *statusLabel() const { return m_statusText; }
    QPushButton *configureAgentToolsButton() const { return m_configureTools; }

    bool showingAutoConfig() const;
    // The open sheet, while it is shown.
    AutoConfigSheet *autoConfigSheet() const;
    // Presents a fresh sheet (the executable is looked up again).
    void showAutoConfig();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void updateStatus();

    MCPProcessManager &m_mcp;
    SwitchButton *m_switch;
    StatusDot *m_dot;
    Label *m_statusText;
    QPushButton *m_configureTools;
    QPointer<AutoConfigSheet> m_sheet;
};

} // namespace velquist
