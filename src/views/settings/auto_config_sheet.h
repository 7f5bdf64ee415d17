// SPDX-License-Identifier: MIT
#pragma once

#include "shell/mcp_auto_config.h"

#include <QDialog>
#include <QList>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace velquist {

class Label;

// The agent-configuration sheet: the six coding agents with their state,
// one-by-one and all-at-once configuration, and the server entry as JSON for
// agents set up by hand. Detection runs each time it is shown and clears
// every result; all file work is synchronous, in the button actions.
class AutoConfigSheet : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kWidth = 460;
    static constexpr std::chrono::milliseconds kCopiedReset{2000};

    explicit AutoConfigSheet(MCPAutoConfig autoConfig, QWidget *parent = nullptr);

    const QList<AgentTool> &tools() const { return m_tools; }
    bool copiedManualConfig() const { return m_copiedManualConfig; }

    // The trailing part of each agent row as shown: "Configured", the
    // "Configure" button's text, "Not installed" or "Failed: ...".
    QString trailingText(int row) const;
    // The row's "Configure" button, or null when the row shows none.
    QPushButton *configureButton(int row) const;
    QPushButton *configureAllButton() const { return m_configureAll; }
    // The restart note; hidden while no agent succeeded.
    Label *restartNote() const { return m_restartNote; }
    QPushButton *copyButton() const { return m_copy; }
    QPushButton *doneButton() const { return m_done; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    struct Row
    {
        QWidget *widget = nullptr;
        QLabel *trailing = nullptr;
        QPushButton *configure = nullptr;
    };

    void detect();
    void configure(int index);
    void configureAll();
    void copyManualConfig();
    void setCopiedManualConfig(bool copied);
    void refresh();
    Row makeRow(const AgentTool &tool, int index);

    MCPAutoConfig m_autoConfig;
    QList<AgentTool> m_tools;
    bool m_copiedManualConfig = false;
    QVBoxLayout *m_rowsLayout;
    QList<Row> m_rows;
    QWidget *m_configureAllRow;
    QPushButton *m_configureAll;
    Label *m_restartNote;
    QPushButton *m_copy;
    QPushButton *m_done;
};

} // namespace velquist
