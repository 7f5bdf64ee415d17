// SPDX-License-Identifier: MIT
#pragma once

#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWindow>

#include <functional>

class QWidget;
class QWindow;

namespace velquist {

// Where sheets and secondary windows open: centred on the window they belong
// to, and moved as little as it takes to lie wholly within the available area
// of that window's screen (panels left out). Rectangles are frames, title
// bars included.
QRect placedFrame(QSize frameSize, const QRect &anchorFrame, const QRect &availableArea);

// Keeps a window where placedFrame() puts it: at each showing it is centred
// on its anchor, and again whenever the program changes its size while it
// shows (content that grows after opening), as a sheet hangs on its window.
// Before the window manager has framed the window its frame is not known;
// the anchor's frame stands in for it, and the window is placed again once
// its own frame turns out otherwise.
class WindowPlacement : public QObject
{
    Q_OBJECT

public:
    // The window to centre on at a showing; none leaves the position to the
    // window system.
    using Anchor = std::function<QWidget *()>;

    // A sheet: centred on its parent's window.
    static WindowPlacement *install(QWidget *window);
    // A window of its own: centred on what `anchor` names at each showing.
    static WindowPlacement *install(QWidget *window, Anchor anchor);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    WindowPlacement(QWidget *window, Anchor anchor);
    void placeOnAnchor();
    void placeOnShownAnchor();
    void placeAgainIfFramedOtherwise();
    QMargins expectedFrameMargins() const;

    QPointer<QWidget> m_window;
    Anchor m_anchor;
    // The anchor of the current showing.
    QPointer<QWidget> m_shownOn;
    QPointer<QWindow> m_watchedHandle;
    // The frame margins the last placement reckoned with.
    QMargins m_placedMargins;
    // A sheet where the window system draws no edge around it.
    bool m_drawsEdge = false;
};

// A main window's first size: `ideal` where the screen it opens on has room
// for it, otherwise what the screen's available area (panels left out)
// holds with the window's frame; its minimum stays `minimum` unless that
// area is smaller. Once the window manager has framed the window, a frame
// that still reaches past the area is shrunk and moved onto it, once; later
// the user decides.
class ScreenFit : public QObject
{
    Q_OBJECT

public:
    static ScreenFit *install(QWidget *window, QSize ideal, QSize minimum);

    // The frame a window manager is expected to add before it has framed
    // the first window: that of a window of ours it has framed, or a title
    // bar's worth.
    static QMargins expectedFrameMargins(const QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ScreenFit(QWidget *window, QSize ideal, QSize minimum);
    void sizeForScreen();
    void keepFrameOnScreen();

    QPointer<QWidget> m_window;
    QSize m_ideal;
    QSize m_minimum;
    bool m_sized = false;
    // Checked against the screen once placed by the window system.
    bool m_placed = false;
};

} // namespace velquist
