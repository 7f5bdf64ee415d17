// SPDX-License-Identifier: MIT
#pragma once

#include <QElapsedTimer>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>

class QSystemTrayIcon;

namespace velquist {

class AppState;
class MCPProcessManager;
class MenuBarPopover;

// Velquist's item in the desktop's tray (StatusNotifierItem where the desktop
// has a host, the X11 tray otherwise) for the whole run. Its icon turns green
// while some app listens, followed by a 0.5 s poll; a click opens the popover
// below the item, or at the pointer where the tray gives no geometry. Without
// any tray the popover and the poll still exist and toggling does nothing.
class MenuBarController : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kPollInterval{500};
    static constexpr int kIconSize = 18;

    MenuBarController(AppState &state, MCPProcessManager &mcp, QObject *parent = nullptr);
    ~MenuBarController() override;

    // Null without a tray.
    QSystemTrayIcon *statusItem() const { return m_statusItem; }
    MenuBarPopover *popover() const { return m_popover; }
    // The "MenuBarIcon" artwork, and its green copy; empty when the artwork
    // is missing.
    const QIcon &templateIcon() const { return m_templateIcon; }
    const QIcon &activeIcon() const { return m_activeIcon; }
    bool isShowingActiveIcon() const { return m_showingActive; }

    // Shows the active icon while some app listens, else the template one.
    void updateIcon();
    // Closes the popover when it is shown, else shows it.
    void togglePopover();
    // Closes the popover and navigates the main window to the app.
    void showApp(qint64 appId);

    // A copy of `source` in which every opaque pixel takes `color`: the
    // source drawn over transparency, then the colour filled source-atop.
    static QImage tintedIcon(const QImage &source, const QColor &color);
    static QIcon tintedIcon(const QIcon &source, const QColor &color);
    // The artwork at the sizes trays ask for; empty when it cannot be read.
    static QIcon loadMenuBarIcon(const QString &path = QStringLiteral(":/velquist/tray/MenuBarIcon.svg"));

Q_SIGNALS:
    void iconChanged(bool active);

private:
    void poll();
    void showPopover();

    AppState &m_state;
    QSystemTrayIcon *m_statusItem = nullptr;
    QPointer<MenuBarPopover> m_popover;
    QIcon m_templateIcon;
    QIcon m_activeIcon;
    QTimer m_poll;
    bool m_lastListening = false;
    bool m_showingActive = false;
    // When the popover last closed by itself (a click outside it).
    QElapsedTimer m_sinceAutoClose;
};

} // namespace velquist
