// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"
#include "models/app_list_model.h"

#include <QWidget>

class QLineEdit;
class QListView;
class QMenu;
class QToolButton;

namespace velquist {

class AppCommands;
class AppState;

// The main window's first column: the apps, a search field that filters them
// by name, and the add button. The list's selection and AppState's
// selectedAppId follow each other. On changes of the apps list it selects the
// first app when nothing is selected, and opens the creation sheet when the
// first change it sees leaves no apps. Each row's context menu writes through
// AppCommands, best effort: the rows show the table as last observed.
class Sidebar : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMinimumWidth = 220;

    Sidebar(AppState &state, AppCommands &commands, QWidget *parent = nullptr);
    ~Sidebar() override;

    QString searchText() const;
    void setSearchText(const QString &text);
    bool hasLoaded() const { return m_hasLoaded; }
    const QList<WebhookApp> &filteredApps() const { return m_model->filteredApps(); }

    // The apps change rule, given the new list.
    void handleAppsChange(const QList<WebhookApp> &apps);

    // The "plus" button that opens the creation sheet; always enabled.
    QToolButton *addButton() const { return m_addButton; }
    QLineEdit *searchField() const { return m_searchField; }
    QListView *listView() const { return m_list; }
    AppListModel *model() const { return m_model; }

    // The menu of one row, parented to `parent`; the caller shows and owns it.
    QMenu *contextMenu(const WebhookApp &app, QWidget *parent);

    // The row's actions.
    void setListening(const WebhookApp &app, bool listening);
    void copyRelayURL(const WebhookApp &app);
    void copyLocalListenURL(const WebhookApp &app);
    void clearWebhooks(const WebhookApp &app);
    void deleteApp(const WebhookApp &app);

    // Selects AppState's selected app in the list and scrolls it into view
    // (the sidebar coming back after it was folded away).
    void showSelectedApp() { selectFromState(); }

    // The colour of a row's relay dot.
    static QColor relayDotColor(AppListModel::RelayDot dot);

private:
    void selectFromState();
    void selectionChangedInList();
    void showContextMenu(const QPoint &position);

    AppState &m_state;
    AppCommands &m_commands;
    AppListModel *m_model;
    QToolButton *m_addButton;
    QLineEdit *m_searchField;
    QListView *m_list;
    bool m_hasLoaded = false;
    bool m_syncingSelection = false;
};

} // namespace velquist
