// SPDX-License-Identifier: MIT
#include "views/commands/command_actions.h"

#include "shell/app_state.h"
#include "shell/detached_task.h"
#include "shell/failures.h"
#include "shell/menu_commands.h"
#include "views/commands/feedback_address_view.h"
#include "views/commands/updater_controller.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QMenu>
#include <QMenuBar>

#include <algorithm>

namespace velquist {

namespace {

// Wraps openFeedbackMail in a plain Task<> so runDetached can take it; the FeedbackAddressView it
// yields is dropped here, and that view deletes itself on close.
QCoro::Task<> sendFeedbackMail(QPointer<QWidget> window)
{
    // Made outside the co_await (GCC 12 and temporaries there).
    QCoro::Task<FeedbackAddressView *> opening = CommandActions::openFeedbackMail(std::move(window));
    co_await std::move(opening);
}

} // namespace

CommandActions::CommandActions(AppState &state, UpdaterController *updater, QObject *parent)
    : QObject(parent),
      m_state(state),
      m_updater(updater),
      m_newApp(new QAction(tr("New &App"), this)),
      m_focusPayloadSearch(new QAction(tr("&Focus Payload Search"), this)),
      m_replaySelectedPayload(new QAction(tr("&Replay Selected Payload"), this)),
      m_checkForUpdates(new QAction(tr("Check for &Updates..."), this)),
      m_sendFeedback(new QAction(tr("Send &Feedback..."), this))
{
    // Qt::CTRL is the Command key on macOS, so each shortcut matches the platform's usual
    // modifier.
    m_newApp->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    m_focusPayloadSearch->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    m_replaySelectedPayload->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    // ApplicationSpecificRole lets macOS move these two entries into the application menu; on
    // other platforms the role has no effect and they stay where addTo puts them.
    m_checkForUpdates->setMenuRole(QAction::ApplicationSpecificRole);
    m_sendFeedback->setMenuRole(QAction::ApplicationSpecificRole);

    // Every lambda uses `this` as its context, so the connections end when CommandActions is
    // destroyed; the actions are its children too.
    connect(m_newApp, &QAction::triggered, this, [this] { menu_commands::newApp(m_state); });
    connect(m_focusPayloadSearch, &QAction::triggered, this,
            [this] { menu_commands::renewToken(m_state, menu_commands::Token::payloadSearchFocus); });
    connect(m_replaySelectedPayload, &QAction::triggered, this,
            [this] { menu_commands::renewToken(m_state, menu_commands::Token::replaySelection); });
    connect(m_checkForUpdates, &QAction::triggered, this, [this] {
        // With no updater, the action does nothing; updateEnabled also keeps it disabled in that
        // case.
        if (m_updater)
            m_updater->checkForUpdates();
    });
    connect(m_sendFeedback, &QAction::triggered, this, [this] {
        // Over the window whose menu chose it.
        auto *window = qobject_cast<QWidget *>(this->parent());
        // parent() is a QObject and may not be a widget; if it is one, its top-level window()
        // becomes the dialog's parent, otherwise the active window does (possibly null). The task
        // starts without being awaited.
        runDetached(sendFeedbackMail(window ? window->window() : QApplication::activeWindow()), lcViews(),
                    "sending feedback");
    });

    // Each enabled rule reads AppState, so a change to the selected app, the selected payload or
    // the apps list re-evaluates all of them together.
    connect(&m_state, &AppState::selectedAppIdChanged, this, &CommandActions::updateEnabled);
    connect(&m_state, &AppState::selectedPayloadIdChanged, this, &CommandActions::updateEnabled);
    connect(&m_state, &AppState::appsChanged, this, &CommandActions::updateEnabled);
    if (m_updater)
        connect(m_updater, &UpdaterController::canCheckForUpdatesChanged, this, &CommandActions::updateEnabled);
    // Called once here so the actions start in the right state before any signal arrives.
    updateEnabled();
}

void CommandActions::updateEnabled()
{
    // New App and Send Feedback are never disabled here; only these three actions follow the
    // state.
    m_focusPayloadSearch->setEnabled(menu_commands::canFocusPayloadSearch(m_state));
    m_replaySelectedPayload->setEnabled(menu_commands::canReplaySelectedPayload(m_state));
    m_checkForUpdates->setEnabled(m_updater && m_updater->canCheckForUpdates());
}

void CommandActions::addTo(QMenuBar *menuBar, QMenu *fileMenu, QMenu *helpMenu)
{
    // Last in the File menu's leading group of new items (after "New
    // Window"), that is before its first separator.
    const QList<QAction *> fileActions = fileMenu->actions();
    // If fileMenu holds [New Window, separator, Close], the search stops at the separator and New
    // App is placed before it: [New Window, New App, separator, Close].
    const auto separator = std::find_if(fileActions.cbegin(), fileActions.cend(),
                                        [](const QAction *action) { return action->isSeparator(); });
    // With no separator, insertAction(nullptr, ...) appends New App to the end of the menu.
    fileMenu->insertAction(separator == fileActions.cend() ? nullptr : *separator, m_newApp);

    auto *navigate = new QMenu(tr("&Navigate"), menuBar);
    navigate->addAction(m_focusPayloadSearch);
    auto *payload = new QMenu(tr("&Payload"), menuBar);
    payload->addAction(m_replaySelectedPayload);
    QAction *help = helpMenu->menuAction();
    // Both menus are inserted before Help in this order, so the bar reads ..., Navigate, Payload,
    // Help.
    menuBar->insertMenu(help, navigate);
    menuBar->insertMenu(help, payload);

    helpMenu->addAction(m_checkForUpdates);
    helpMenu->addAction(m_sendFeedback);
}

QCoro::Task<FeedbackAddressView *> CommandActions::openFeedbackMail(QPointer<QWidget> window)
{
    // An address that yields an invalid URL skips the mail program and goes straight to the dialog
    // below.
    const QString address = menu_commands::supportAddress();
    const QUrl mail = menu_commands::feedbackMailUrl(address);
    if (mail.isValid()) {
        // Tasks are made outside the co_await (GCC 12 and temporaries there).
        QCoro::Task<MailLinkOutcome> opening = menu_commands::openMailLink(mail);
        // The QPointer `window` becomes null if that window is destroyed during this await, and
        // the dialog is then made with no parent.
        MailLinkOutcome outcome = co_await std::move(opening);
        // Without xdg-utils, whatever Qt knows of the desktop.
        if (outcome == MailLinkOutcome::noOpener)
            outcome = QDesktopServices::openUrl(mail) ? MailLinkOutcome::opened : MailLinkOutcome::noMailProgram;
        // Any other outcome, such as noMailProgram, falls through to the address dialog.
        if (outcome == MailLinkOutcome::opened)
            co_return nullptr;
    }
    // No mail program, or an address that makes no link: the user still
    // gets the address.
    auto *view = new FeedbackAddressView(address, window);
    // open() returns right away and the dialog deletes itself when closed, so the returned pointer
    // is only valid until the user closes it.
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->open();
    co_return view;
}

} // namespace velquist
