// SPDX-License-Identifier: MIT
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace velquist {

class AppState;
class FeedbackAddressView;
class UpdaterController;

// The menu commands as actions, with their shortcuts (Ctrl for Command) and
// enabled rules kept current:
//   "New App" (Ctrl+N), for the File menu;
//   "Focus Payload Search" (Ctrl+F) in the "Navigate" menu;
//   "Replay Selected Payload" (Ctrl+R) in the "Payload" menu;
//   "Check for Updates..." and "Send Feedback..." for the Help menu, after
//   "About Velquist".
// A disabled action is greyed out and ignores its shortcut.
class CommandActions : public QObject
{
    Q_OBJECT

public:
    // `updater` may be null: "Check for Updates..." then stays disabled.
    CommandActions(AppState &state, UpdaterController *updater, QObject *parent = nullptr);

    QAction *newApp() const { return m_newApp; }
    QAction *focusPayloadSearch() const { return m_focusPayloadSearch; }
    QAction *replaySelectedPayload() const { return m_replaySelectedPayload; }
    QAction *checkForUpdates() const { return m_checkForUpdates; }
    QAction *sendFeedback() const { return m_sendFeedback; }

    // Puts the commands into a window's menu bar: "New App" at the end of
    // `fileMenu`'s first group (before its first separator), the "Navigate" and "Payload" menus before `helpMenu`, and
    // the two help entries at the end of `helpMenu`. The menus made belong
    // to `menuBar`.
    void addTo(QMenuBar *menuBar, QMenu *fileMenu, QMenu *helpMenu);

    // Opens the mail message to the support address in the desktop's mail
    // program. When none takes the link, shows the address over `window`
    // (while it lives) instead and gives that view.
    static QCoro::Task<FeedbackAddressView *> openFeedbackMail(QPointer<QWidget> window);

private:
    void updateEnabled();

    AppState &m_state;
    UpdaterController *m_updater;
    QAction *m_newApp;
    QAction *m_focusPayloadSearch;
    QAction *m_replaySelectedPayload;
    QAction *m_checkForUpdates;
    QAction *m_sendFeedback;
};

} // namespace velquist
