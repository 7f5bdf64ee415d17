// SPDX-License-Identifier: MIT
#include "views/common/window_placement.h"

#include "views/common/text_style.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <climits>

namespace velquist {

namespace {

// How far a window manager's frame reaches out of the window on each side;
// none before the window is mapped, and none without a window manager.
QMargins frameMarginsOf(const QWidget *window)
{
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
            frame.bottom() - client.bottom()};
}

QRect availableAreaOf(const QWidget *window)
{
    const QScreen *screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// A title bar and thin borders, as most window managers draw them.
constexpr QMargins kTypicalFrame(4, 32, 4, 4);

// A program on Wayland learns nothing of the desktop's panels (its available
// area is the whole screen) nor where its window goes: room for one panel.
constexpr int kUnknownPanelRoom = 48;

// How long a window manager may take to report where it put a window it
// has framed.
constexpr std::chrono::milliseconds kPlacementWait{300};

bool isWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// The start of a span of `length` centred on the span from `anchorStart` of
// `anchorLength`, moved as little as it takes into [low, high]; a span longer
// than that starts at `low`, so the title bar stays reachable.
int placedStart(int anchorStart, int anchorLength, int length, int low, int high)
{
    const int start = anchorStart + (anchorLength - length) / 2;
    return std::max(low, std::min(start, high - length + 1));
}

} // namespace

QRect placedFrame(QSize frameSize, const QRect &anchorFrame, const QRect &availableArea)
{
    const QRect area = availableArea.isValid() ? availableArea : QRect(INT_MIN / 2, INT_MIN / 2, INT_MAX, INT_MAX);
    return {QPoint(placedStart(anchorFrame.left(), anchorFrame.width(), frameSize.width(), area.left(), area.right()),
                   placedStart(anchorFrame.top(), anchorFrame.height(), frameSize.height(), area.top(), area.bottom())),
            frameSize};
}

WindowPlacement *WindowPlacement::install(QWidget *window)
{
    WindowPlacement *placement = install(window, [window]() -> QWidget * {
        return window->parentWidget() ? window->parentWidget()->window() : nullptr;
    });
    // On Wayland the toolkit draws a window's title bar but no edge around
    // its content: a sheet of the window's own colour would seem to have
    // none over its window.
    placement->m_drawsEdge = isWayland();
    return placement;
}

WindowPlacement *WindowPlacement::install(QWidget *window, Anchor anchor)
{
    Q_ASSERT(window && window->isWindow());
    return new WindowPlacement(window, std::move(anchor));
}

WindowPlacement::WindowPlacement(QWidget *window, Anchor anchor)
    : QObject(window), m_window(window), m_anchor(std::move(anchor))
{
    window->installEventFilter(this);
}

bool WindowPlacement::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_window || !m_window->isVisible())
        return false;
    if (m_drawsEdge && watched == m_window && event->type() == QEvent::Paint) {
        // Drawn before the content, which keeps clear of the window's
        // outermost point.
        QPainter painter(m_window);
        painter.setPen(foregroundColor(Foreground::tertiary));
        painter.drawRect(m_window->rect().adjusted(0, 0, -1, -1));
        return false;
    }
    if (watched == m_window->windowHandle()) {
        // The window manager frames a window before it shows it: its frame
        // may differ from the anchor's that stood in for it.
        if (event->type() == QEvent::Expose)
            placeAgainIfFramedOtherwise();
        return false;
    }
    if (watched != m_window)
        return false;
    switch (event->type()) {
    case QEvent::Show:
        // A restore from minimised is the window system's own showing: the
        // window stays where the user left it.
        if (!event->spontaneous()) {
            if (QWindow *handle = m_window->windowHandle(); handle && handle != m_watchedHandle) {
                handle->installEventFilter(this);
                m_watchedHandle = handle;
            }
            placeOnAnchor();
        }
        break;
    case QEvent::Resize:
        // The program changed the sheet's size (content that grows after it
        // opened): centred again, as a sheet hangs on its window.
        if (!event->spontaneous())
            placeOnShownAnchor();
        else
            placeAgainIfFramedOtherwise();
        break;
    case QEvent::Move:
        if (event->spontaneous())
            placeAgainIfFramedOtherwise();
        break;
    default:
        break;
    }
    return false;
}

void WindowPlacement::placeAgainIfFramedOtherwise()
{
    const QMargins margins = frameMarginsOf(m_window);
    if (margins.isNull() || margins == m_placedMargins)
        return;
    // A frame a little unlike the anchor's (a dialog without a resize
    // border) leaves the window a few points off its place; moving a window
    // that shows already for that would be seen as a jump. It moves where
    // its frame does not lie wholly on the screen, or lies further off than
    // the difference explains.
    if (m_shownOn && m_shownOn->isVisible()) {
        const QMargins delta = margins - m_placedMargins;
        const QRect area = availableAreaOf(m_shownOn);
        const QRect frame = m_window->frameGeometry();
        const QPoint off = frame.topLeft() - placedFrame(frame.size(), m_shownOn->frameGeometry(), area).topLeft();
        if (area.contains(frame) && qAbs(off.x()) <= qAbs(delta.left()) + qAbs(delta.right())
            && qAbs(off.y()) <= qAbs(delta.top()) + qAbs(delta.bottom())) {
            m_placedMargins = margins;
            return;
        }
    }
    placeOnShownAnchor();
}

QMargins WindowPlacement::expectedFrameMargins() const
{
    const QMargins own = frameMarginsOf(m_window);
    if (!own.isNull() || !m_shownOn)
        return own;
    // Not framed yet: a window manager decorates it much as it did the anchor.
    return frameMarginsOf(m_shownOn);
}

void WindowPlacement::placeOnAnchor()
{
    m_shownOn = m_anchor ? m_anchor() : nullptr;
    placeOnShownAnchor();
}

void WindowPlacement::placeOnShownAnchor()
{
    if (!m_shownOn || m_shownOn == m_window || !m_shownOn->isVisible())
        return;
    const QMargins margins = expectedFrameMargins();
    const QSize frameSize = m_window->size().grownBy(margins);
    const QRect frame = placedFrame(frameSize, m_shownOn->frameGeometry(), availableAreaOf(m_shownOn));
    m_placedMargins = margins;
    // move() takes the frame's position, which Qt knows only once the window
    // manager has framed the window; until then, aim the client area.
    const QPoint client = frame.topLeft() + QPoint(margins.left(), margins.top());
    const QPoint target = client - (m_window->geometry().topLeft() - m_window->pos());
    if (target != m_window->pos())
        m_window->move(target);
}

ScreenFit *ScreenFit::install(QWidget *window, QSize ideal, QSize minimum)
{
    Q_ASSERT(window && window->isWindow());
    return new ScreenFit(window, ideal, minimum);
}

ScreenFit::ScreenFit(QWidget *window, QSize ideal, QSize minimum)
    : QObject(window), m_window(window), m_ideal(ideal), m_minimum(minimum)
{
    window->setMinimumSize(minimum);
    window->resize(ideal);
    window->installEventFilter(this);
}

QMargins ScreenFit::expectedFrameMargins(const QWidget *window)
{
    const QMargins own = frameMarginsOf(window);
    if (!own.isNull())
        return own;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (const QWidget *other : windows) {
        const Qt::WindowType type = other->windowType();
        if (other != window && other->isVisible() && !other->isMinimized() && (type == Qt::Window || type == Qt::Dialog)
            && !other->windowFlags().testFlag(Qt::FramelessWindowHint)) {
            if (const QMargins margins = frameMarginsOf(other); !margins.isNull())
                return margins;
        }
    }
    return kTypicalFrame;
}

bool ScreenFit::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_window)
        return false;
    if (watched == m_window && event->type() == QEvent::Show && !m_sized) {
        m_sized = true;
        sizeForScreen();
        if (QWindow *handle = m_window->windowHandle())
            handle->installEventFilter(this);
        return false;
    }
    if (m_placed || !m_window->isVisible())
        return false;
    if (watched == m_window->windowHandle() && event->type() == QEvent::Expose) {
        // Without a window manager nothing frames or moves the window: it
        // is where it shows. A window manager has framed it by now, but
        // where it put it may still be on its way; a moment at most.
        if (frameMarginsOf(m_window).isNull())
            keepFrameOnScreen();
        else
            QTimer::singleShot(kPlacementWait, this, &ScreenFit::keepFrameOnScreen);
    } else if (watched == m_window && event->type() == QEvent::Move && event->spontaneous()
               && !frameMarginsOf(m_window).isNull()) {
        // The window manager's placement.
        keepFrameOnScreen();
    }
    return false;
}

void ScreenFit::sizeForScreen()
{
    const QRect area = availableAreaOf(m_window);
    if (!area.isValid())
        return;
    const QMargins frame = expectedFrameMargins(m_window);
    QSize room = area.size().shrunkBy(frame);
    if (isWayland() && m_window->screen() && area == m_window->screen()->geometry())
        room.rheight() -= kUnknownPanelRoom;
    m_window->setMinimumSize(m_minimum.boundedTo(room));
    m_window->resize(m_ideal.boundedTo(room));
}

void ScreenFit::keepFrameOnScreen()
{
    if (m_placed || !m_window || !m_window->isVisible())
        return;
    m_placed = true;
    const QRect area = availableAreaOf(m_window);
    const QRect frame = m_window->frameGeometry();
    if (!area.isValid() || area.contains(frame))
        return;
    const QMargins margins = frameMarginsOf(m_window);
    const QSize room = area.size().shrunkBy(margins);
    if (!QRect(QPoint(), room).contains(QRect(QPoint(), m_window->size()))) {
        m_window->setMinimumSize(m_window->minimumSize().boundedTo(room));
        m_window->resize(m_window->size().boundedTo(room));
    }
    const QRect placed = placedFrame(m_window->size().grownBy(margins), frame, area);
    // move() takes the frame's position once the window is framed.
    m_window->move(placed.topLeft());
}

} // namespace velquist
