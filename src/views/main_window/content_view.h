// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"
#include "shell/view_services.h"
#include "views/apps/app_settings_view.h"

#include <QDialog>
#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QSplitter;
class QStackedWidget;

namespace velquist {

class AppState;
class EmptyColumnView;
class PayloadCommands;
class PayloadDetailModel;
class PayloadDetailView;
class PayloadListView;
class Sidebar;

// The root of every main window: the apps sidebar, the selected app's
// payload list and the selected payload's detail in a three-column split,
// with the sidebar toggle and the MCP toolbar item, and the app-creation sheet
// while the state asks for it. Each window has its own column layout; all
// share one AppState and the services the program hands them.
class ContentView : public QMainWindow
{
    Q_OBJECT
    Q_PROPERTY(bool sidebarCollapsed READ sidebarCollapsed NOTIFY sidebarCollapsedChanged)

public:
    struct ColumnWidth
    {
        int minimum;
        int ideal;
        int maximum;
    };
    static constexpr ColumnWidth kSidebarWidth{200, 240, 350};
    static constexpr ColumnWidth kPayloadListWidth{280, 350, 500};
    // The first size where the screen has room for it.
    static constexpr QSize kIdealSize{1200, 760};
    static constexpr int kMinimumWidth = 900;
    static constexpr int kMinimumHeight = 500;
    // Body lines the detail pane shows before "Show all".
    static constexpr int kMaxPreviewLines = 200;

    // openSettings brings up the settings window; the MCP item calls it.
    ContentView(AppState &appState, const ViewServices &services, std::function<void()> openSettings,
                QWidget *parent = nullptr);
    ~ContentView() override;

    AppState &appState() const { return m_appState; }

    // True unless all three columns show (the user collapsed the sidebar).
    bool sidebarCollapsed() const { return m_sidebarCollapsed; }
    // Folds the sidebar away, or brings it back at its ideal width showing
    // the selected app (the toolbar button and the View menu's entry).
    void setSidebarCollapsed(bool collapsed);
    // "Hide Sidebar" / "Show Sidebar", with the desktop's shortcut.
    QAction *sidebarToggle() const { return m_sidebarAction; }
    Sidebar *sidebar() const { return m_sidebar; }
    // The payload list's selection: the selected payload as last read, none
    // when nothing is selected, its row is gone, the read failed or has not
    // come back yet.
    std::optional<Payload> selectedPayload() const;
    void setSelectedPayload(const std::optional<Payload> &payload);

    QSplitter *splitter() const { return m_splitter; }
    QAction *mcpToolbarItem() const { return m_mcpAction; }
    // The tool bar's button of one of its actions.
    QWidget *toolbarButton(QAction *action) const;
    // What the middle and detail columns show now.
    QWidget *contentColumn() const;
    QWidget *detailColumn() const;
    // The selected app's payload list, null while no app is selected.
    PayloadListView *payloadList() const { return m_payloadList; }
    // The detail pane, once a payload has been shown (it may be hidden now).
    PayloadDetailView *detailPane() const { return m_detailPane; }
    // The app-creation sheet while it is open.
    QDialog *creationSheet() const { return m_creationSheet; }
    // The app settings sheet the payload list asked for, while it is open.
    AppSettingsView *appSettingsSheet() const { return m_appSettingsSheet; }

Q_SIGNALS:
    // The window's content was shown (first showing, or again after a hide).
    void appeared();
    void sidebarCollapsedChanged(bool collapsed);

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    QMenu *createPopupMenu() override;

private:
    QWidget *sidebarColumn();
    void buildToolbar();
    void updateContentColumn();
    void updateDetailColumn();
    void updateMcpToolbarItem();
    void updateCreationSheet();
    void updateSidebarCollapsed();
    void updateSidebarToggle();
    void removePayloadList();
    void showAppSettings(const WebhookApp &app);
    void updateTabOrder();

    AppState &m_appState;
    ViewServices m_services;
    std::function<void()> m_openSettings;
    Sidebar *m_sidebar = nullptr;
    QAction *m_sidebarAction = nullptr;
    std::unique_ptr<PayloadCommands> m_payloadCommands;
    QSplitter *m_splitter = nullptr;
    QStackedWidget *m_middle = nullptr;
    QStackedWidget *m_detail = nullptr;
    EmptyColumnView *m_middlePlaceholder = nullptr;
    EmptyColumnView *m_detailPlaceholder = nullptr;
    PayloadListView *m_payloadList = nullptr;
    PayloadDetailView *m_detailPane = nullptr;
    QAction *m_mcpAction = nullptr;
    QPointer<QDialog> m_creationSheet;
    QPointer<AppSettingsView> m_appSettingsSheet;
    // What the detail column shows, to tell a changed row from the same.
    std::optional<Payload> m_shownPayload;
    std::optional<WebhookApp> m_shownApp;
    PayloadDetailModel *m_detailModel = nullptr;
    bool m_sidebarCollapsed = false;
    bool m_laidOut = false;
};

} // namespace velquist
