// SPDX-License-Identifier: MIT
#include "views/tray/menu_bar_controller.h"

#include "shell/app_route.h"
#include "shell/app_state.h"
#include "views/common/palette.h"
#include "views/tray/menu_bar_popover.h"

#include <QCursor>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QSvgRenderer>
#include <QSystemTrayIcon>

static void initTrayResources()
{
    Q_INIT_RESOURCE(tray);
}

namespace velquist {

namespace {

// The sizes trays ask for, the 18-point one and its double first.
constexpr int kIconSizes[] = {18, 36, 16, 22, 24, 32, 48, 64};

// A click on the item while the popover is open first closes the popover
// (the press lands outside it) and then activates the item; within this
// time that activation only confirms the close.
constexpr qint64 kReopenGuardMs = 300;

} // namespace

MenuBarController::MenuBarController(AppState &state, MCPProcessManager &mcp, QObject *parent)
    : QObject(parent), m_state(state)
{
    initTrayResources();
    // Made whether or not a tray shows now: Qt shows the item once a tray
    // appears (a panel that starts after the program).
    m_statusItem = new QSystemTrayIcon(this);
    m_templateIcon = loadMenuBarIcon();
    if (!m_templateIcon.isNull())
        m_activeIcon = tintedIcon(m_templateIcon, Palette::green());
    m_statusItem->setIcon(m_templateIcon);
    m_statusItem->setToolTip(QStringLiteral("Velquist"));
    connect(m_statusItem, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            togglePopover();
    });
    updateIcon();
    m_statusItem->show();

    m_popover = new MenuBarPopover(m_state, mcp, [self = QPointer(this)](qint64 appId) {
        if (self)
            self->showApp(appId);
    });
    connect(m_popover, &MenuBarPopover::closedByItself, this, [this] { m_sinceAutoClose.start(); });

    m_poll.setInterval(kPollInterval);
    m_poll.setTimerType(Qt::PreciseTimer);
    connect(&m_poll, &QTimer::timeout, this, &MenuBarController::poll);
    m_poll.start();
    poll(); // the first pass runs at once
}

MenuBarController::~MenuBarController()
{
    delete m_popover.data();
}

void MenuBarController::poll()
{
    const bool listening = m_state.hasListeningApps();
    if (listening == m_lastListening)
        return;
    m_lastListening = listening;
    updateIcon();
}

void MenuBarController::updateIcon()
{
    if (!m_statusItem)
        return;
    const bool active = m_state.hasListeningApps();
    m_statusItem->setIcon(active ? m_activeIcon : m_templateIcon);
    if (active != m_showingActive) {
        m_showingActive = active;
        Q_EMIT iconChanged(active);
    }
}

void MenuBarController::togglePopover()
{
    if (!m_statusItem || !m_popover)
        return;
    if (m_popover->isVisible()) {
        m_popover->closeByCommand();
        return;
    }
    if (m_sinceAutoClose.isValid() && m_sinceAutoClose.elapsed() < kReopenGuardMs) {
        m_sinceAutoClose.invalidate();
        return;
    }
    showPopover();
}

void MenuBarController::showPopover()
{
    const QSize size = m_popover->size();
    const QRect item = m_statusItem->geometry();
    // Below the item where the tray says where it is, else at the pointer.
    const QPoint anchor = item.isValid() ? QPoint(item.center().x(), item.bottom() + 1) : QCursor::pos();
    QScreen *screen = QGuiApplication::screenAt(anchor);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    QPoint topLeft(anchor.x() - size.width() / 2, anchor.y() + 4);
    if (screen) {
        const QRect area = screen->availableGeometry();
        // A panel at the bottom of the screen: open above the item instead.
        if (topLeft.y() + size.height() > area.bottom()) {
            const int itemTop = item.isValid() ? item.top() : anchor.y();
            topLeft.setY(itemTop - 4 - size.height());
        }
        topLeft.setX(qBound(area.left(), topLeft.x(), qMax(area.left(), area.right() - size.width() + 1)));
        topLeft.setY(qBound(area.top(), topLeft.y(), qMax(area.top(), area.bottom() - size.height() + 1)));
    }
    m_popover->move(topLeft);
    m_popover->show();
    m_popover->activateWindow();
    m_popover->setFocus(Qt::PopupFocusReason);
}

void MenuBarController::showApp(qint64 appId)
{
    if (m_popover && m_popover->isVisible())
        m_popover->closeByCommand();
    m_state.navigate(AppRoute::app(appId));
}

QImage MenuBarController::tintedIcon(const QImage &source, const QColor &color)
{
    QImage tinted(source.size(), QImage::Format_ARGB32_Premultiplied);
    tinted.setDevicePixelRatio(source.devicePixelRatio());
    tinted.fill(Qt::transparent);
    QPainter painter(&tinted);
    const QRectF rect(QPointF(0, 0), source.deviceIndependentSize());
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setOpacity(1.0);
    painter.drawImage(rect, source);
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    painter.fillRect(rect, color);
    painter.end();
    return tinted;
}

QIcon MenuBarController::tintedIcon(const QIcon &source, const QColor &color)
{
    QIcon tinted;
    for (const QSize &size : source.availableSizes())
        tinted.addPixmap(QPixmap::fromImage(tintedIcon(source.pixmap(size).toImage(), color)));
    return tinted;
}

QIcon MenuBarController::loadMenuBarIcon(const QString &path)
{
    QSvgRenderer renderer(path);
    if (!renderer.isValid())
        return {};
    QIcon icon;
    for (int size : kIconSizes) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

} // namespace velquist
