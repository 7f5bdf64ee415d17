// SPDX-License-Identifier: MIT
#include "views/common/context_menu_keys.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>

namespace velquist {

void ContextMenuKeys::install()
{
    // The check looks among qApp's direct children, so repeated calls install a single filter. The
    // filter is owned by qApp.
    if (qApp->findChild<ContextMenuKeys *>(QString(), Qt::FindDirectChildrenOnly))
        return;
    qApp->installEventFilter(new ContextMenuKeys(qApp));
}

bool ContextMenuKeys::opensContextMenu(const QKeyEvent &event)
{
    // Auto-repeats are refused, so holding the key gives one request. The keypad modifier is
    // masked out. Shift+F10 and a bare Menu key match; Ctrl+Shift+F10 does not.
    if (event.type() != QEvent::KeyPress || event.isAutoRepeat())
        return false;
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    return (event.key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier)
        || (event.key() == Qt::Key_Menu && modifiers == Qt::NoModifier);
}

bool ContextMenuKeys::openContextMenu(QWidget *widget)
{
    if (!widget || !widget->isEnabled())
        return false;
    QPoint position;
    if (auto *view = qobject_cast<QAbstractItemView *>(widget)) {
        // Item views read the position in their viewport, as the mouse's.
        const QModelIndex current = view->currentIndex();
        // Without a current item, the menu point is the middle of the viewport.
        position = current.isValid() ? view->visualRect(current).center() : view->viewport()->rect().center();
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, position, view->viewport()->mapToGlobal(position));
        QCoreApplication::sendEvent(view, &menu);
        // The result is whether the view accepted the event, as reported after sendEvent returns.
        return menu.isAccepted();
    }
    // The point is the middle of the text cursor rectangle the widget reports. When that point
    // lies outside the widget, as with a widget that reports no usable cursor, the middle of the
    // widget is used instead.
    position = widget->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
    if (!widget->rect().contains(position))
        position = widget->rect().center();
    QContextMenuEvent menu(QContextMenuEvent::Keyboard, position, widget->mapToGlobal(position));
    QCoreApplication::sendEvent(widget, &menu);
    return menu.isAccepted();
}

bool ContextMenuKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || !opensContextMenu(*static_cast<QKeyEvent *>(event)))
        return false;
    // A key event goes to the focus widget first, then up its parents; and
    // with a menu open it is the menu's.
    if (watched != QApplication::focusWidget() || QApplication::activePopupWidget())
        return false;
    // Returning true consumes the key even when no widget took the menu event. The focus widget
    // never receives the Shift+F10 or Menu key press itself.
    openContextMenu(static_cast<QWidget *>(watched));
    return true;
}

} // namespace velquist
