// SPDX-License-Identifier: MIT
#pragma once

#include <QDesktopServices>
#include <QObject>

#include <functional>

class QAction;
class QDialog;
class QMenu;
class QMenuBar;
class QWidget;

namespace velquist {

class AppState;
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

    // Opens the mail message to the support address through `openUrl`. When
    // no mail program takes the link, shows the address over `window`
    // instead and returns that view.
    static QDialog *openFeedbackMail(QWidget *window,
                                     const std::function<bool(const QUrl &)> &openUrl = &QDesktopServices::openUrl);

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
