// SPDX-License-Identifier: MIT
#pragma once

#include <QAbstractButton>
#include <QList>
#include <QWidget>

#include <functional>

class QScrollArea;
class QVBoxLayout;

namespace velquist {

class AppState;
class MCPProcessManager;
class Label;
class StatusDot;
class SwitchButton;
class SymbolView;
struct WebhookApp;

// One app in the popover: its listening light, direction arrow, name and
// state; the whole padded row is one plain button.
class MenuBarAppRow : public QAbstractButton
{
    Q_OBJECT

public:
    MenuBarAppRow(const WebhookApp &app, QWidget *parent = nullptr);

    qint64 appId() const { return m_appId; }
    StatusDot *dot() const { return m_dot; }
    SymbolView *arrow() const { return m_arrow; }
    Label *nameLabel() const { return m_name; }
    Label *stateLabel() const { return m_state; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    qint64 m_appId = 0;
    bool m_hasId = false;
    StatusDot *m_dot;
    SymbolView *m_arrow;
    Label *m_name;
    Label *m_state;
    bool m_hovered = false;
};

// The tray item's popover: the title, every app with its listening state (or
// the empty state), and the MCP switch, the same switch as the settings
// pane's. A frameless popup of a fixed size that closes when the user clicks
// elsewhere; a list longer than its room scrolls, and the switch stays.
class MenuBarPopover : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kWidth = 240;
    static constexpr int kHeight = 200;

    MenuBarPopover(AppState &state, MCPProcessManager &mcp, std::function<void(qint64)> onSelectApp,
                   QWidget *parent = nullptr);

    // Closes it as a command does (the item, a row), not as a click outside.
    void closeByCommand();

    QList<MenuBarAppRow *> rows() const { return m_rows; }
    // Holds the rows and the empty state.
    QScrollArea *appList() const { return m_appList; }
    // Visible exactly while there are no apps.
    QWidget *emptyState() const { return m_empty; }
    SwitchButton *mcpSwitch() const { return m_mcpSwitch; }
    StatusDot *mcpDot() const { return m_mcpDot; }

Q_SIGNALS:
    // Closed by a click outside it or by Escape.
    void closedByItself();

protected:
    void hideEvent(QHideEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuildRows();
    void updateMcpRow();

    AppState &m_state;
    MCPProcessManager &m_mcp;
    std::function<void(qint64)> m_onSelectApp;
    QScrollArea *m_appList;
    QVBoxLayout *m_rowsLayout;
    QWidget *m_empty;
    QList<MenuBarAppRow *> m_rows;
    StatusDot *m_mcpDot;
    SwitchButton *m_mcpSwitch;
    bool m_closingByCommand = false;
};

} // namespace velquist
