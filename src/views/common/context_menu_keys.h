// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

class QKeyEvent;
class QWidget;

namespace velquist {

// Shift+F10 and the Menu key open the context menu of the widget that has
// the keyboard focus, as in KDE's and GNOME's programs: the widget gets a
// keyboard QContextMenuEvent at its current item (item views) or its text
// cursor. Installed once on the application; widgets handle the event as
// they handle the mouse's.
class ContextMenuKeys : public QObject
{
    Q_OBJECT

public:
    static void install();

    // Whether `event` asks for a context menu.
    static bool opensContextMenu(const QKeyEvent &event);
    // Sends `widget` the keyboard context menu event; true when it took it.
    static bool openContextMenu(QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
};

} // namespace velquist
