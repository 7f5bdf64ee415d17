// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"
#include "shell/view_services.h"

#include <QWidget>

#include <memory>
#include <optional>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QStackedWidget;
class QToolButton;

namespace velquist {

class AppState;
class InspectorViewModel;
class Label;
class PayloadListModel;
class PayloadRowDelegate;
class SymbolView;

// The middle column: the selected app's payloads, newest first and live from
// the database, with a search field and an event-type filter above them and
// a toolbar for the app's listening, forwarding, URLs and settings. The list
// keeps AppState::selectedPayloadId as its selection.
class PayloadListView : public QWidget
{
    Q_OBJECT

public:
    // The view model lives as long as the view; the main window owns it.
    PayloadListView(AppState &appState, const ViewServices &services, InspectorViewModel &viewModel,
                    QWidget *parent = nullptr);
    ~PayloadListView() override;

    const WebhookApp &app() const { return m_app; }
    // A fresh value of the shown app whenever its row changes; a new id
    // re-points the view model and clears the selection.
    void setApp(const WebhookApp &app);
    void setSidebarCollapsed(bool collapsed);

    bool isForwardingReady() const;
    std::optional<qint64> selectedPayloadId() const { return m_selectedPayloadId; }
    void setSelectedPayloadId(std::optional<qint64> id);

    // Row actions, also reachable from the context menu.
    void replay(qint64 payloadId);
    void editReplay(qint64 payloadId);
    void deletePayload(qint64 payloadId);

    // The row above the search field: the listening and forwarding toggles,
    // the URLs menu and the settings button, always all of them.
    QWidget *toolbar() const { return m_toolbar; }
    QToolButton *toolbarButton(QAction *action) const;
    QListView *listView() const { return m_list; }
    QLineEdit *searchField() const { return m_search; }
    QComboBox *eventTypePicker() const { return m_picker; }
    QAction *listeningAction() const { return m_listening; }
    QAction *forwardingAction() const { return m_forwarding; }
    QAction *urlsAction() const { return m_urls; }
    QAction *settingsAction() const { return m_settings; }
    QMenu *urlsMenu() const { return m_urlsMenu; }
    // The row's context menu: Replay and Edit & Replay only when forwarding
    // is ready, then Delete.
    std::unique_ptr<QMenu> contextMenuFor(qint64 payloadId);
    // The empty state's text, when it shows.
    QString emptyStateText() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

Q_SIGNALS:
    void selectedPayloadIdChanged();
    // The selected payload's row changed in the database (a forward result
    // arrived): whoever shows it in full should read it again.
    void selectedPayloadRowChanged();
    // The app settings sheet should open for the app.
    void settingsRequested(const velquist::WebhookApp &app);

private:
    void buildToolbar();
    QWidget *buildHeader();
    void updateToolbar();
    void fitToolbar();
    void applyToolbarIcons();
    void updateUrlsMenu();
    void updateEventTypes();
    // The event types shown in the picker: controls made visible, cut to the
    // picker's room; the items' data keep the types as stored.
    void updatePickerTexts();
    int pickerTextWidth() const;
    QString pickerText(const QString &eventType, int width) const;
    void updateContent();
    void selectAfterPayloadsChange();
    void showSelectionInList();
    void showContextMenu(const QPoint &position);
    void copyToClipboard(const QString &text);

    AppState &m_appState;
    ViewServices m_services;
    InspectorViewModel &m_viewModel;
    WebhookApp m_app;
    std::optional<qint64> m_selectedPayloadId;
    bool m_sidebarCollapsed = false;
    bool m_updatingSelection = false;

    PayloadListModel *m_model;
    PayloadRowDelegate *m_delegate;
    QWidget *m_toolbar;
    QAction *m_listening;
    QAction *m_forwarding;
    QAction *m_urls;
    QMenu *m_urlsMenu;
    QAction *m_settings;
    QToolButton *m_listeningButton;
    QToolButton *m_forwardingButton;
    QToolButton *m_urlsButton;
    QToolButton *m_settingsButton;
    QWidget *m_titleRow;
    QWidget *m_titleDivider;
    Label *m_title;
    QLineEdit *m_search;
    QWidget *m_pickerRow;
    QComboBox *m_picker;
    QStackedWidget *m_stack;
    QListView *m_list;
    SymbolView *m_emptySymbol;
    Label *m_emptyText;
};

} // namespace velquist
