// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QModelIndex;
class QStackedWidget;
class QToolButton;

namespace velquist {

class AppCommands;
class AppState;
class InspectorViewModel;
class Label;
class PayloadCommands;
class PayloadRowDelegate;
class SymbolView;

// The middle column: the selected app's payloads, newest first and live from
// the database, with a search field and an event-type filter above them and
// a toolbar for the app's listening, forwarding, URLs and settings. Its rows
// are the view model's; its selection follows AppState::selectedPayloadId,
// the one selection, and a click on a row sets it. Row actions read and
// write through PayloadCommands, off the GUI thread.
class PayloadListView : public QWidget
{
    Q_OBJECT

public:
    // Replays a payload of the shown app to its local URL.
    using ReplayAction = std::function<void(const Payload &original, const QString &localUrl)>;

    // The view model and the commands outlive the view.
    PayloadListView(AppState &appState, InspectorViewModel &viewModel, PayloadCommands &commands,
                    AppCommands &appCommands, QWidget *parent = nullptr);
    ~PayloadListView() override;

    const WebhookApp &app() const { return m_app; }
    // A fresh value of the shown app whenever its row changes; a new id
    // re-points the view model and clears the selection.
    void setApp(const WebhookApp &app);
    void setSidebarCollapsed(bool collapsed);

    bool isForwardingReady() const;
    void setReplayAction(ReplayAction action) { m_replayAction = std::move(action); }

    // Row actions, also reachable from the context menu. Replay and Edit &
    // Replay read the payload first, off the GUI thread; a payload that
    // turns out not to belong to the app shown by then is left alone.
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
    // The selected payload's row changed in the database (a forward result
    // arrived): whoever shows it in full should read it again.
    void selectedPayloadRowChanged();
    // The app settings sheet should open for the app.
    void settingsRequested(const velquist::WebhookApp &app);
    // The edit-and-replay sheet should open for the payload, of the app.
    void editReplayRequested(const velquist::Payload &payload, const velquist::WebhookApp &app);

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
    void selectRow(const QModelIndex &current);
    QCoro::Task<> replayRow(qint64 payloadId, qint64 appId);
    QCoro::Task<> editReplayRow(qint64 payloadId, qint64 appId);
    void showContextMenu(const QPoint &position);
    void copyToClipboard(const QString &text);

    AppState &m_appState;
    InspectorViewModel &m_viewModel;
    PayloadCommands &m_commands;
    AppCommands &m_appCommands;
    ReplayAction m_replayAction;
    WebhookApp m_app;
    bool m_sidebarCollapsed = false;
    bool m_updatingSelection = false;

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
