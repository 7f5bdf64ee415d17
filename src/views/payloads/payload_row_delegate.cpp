// SPDX-License-Identifier: MIT
#include "views/payloads/payload_row_delegate.h"

#include "core/character_cut.h"
#include "core/visible_controls.h"
#include "models/inspector_view_model.h"
#include "views/common/palette.h"
#include "views/common/symbols.h"
#include "views/common/text_style.h"
#include "views/payloads/payload_badges.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace velquist {

namespace {
// Gaps in pixels: kSpacing between the items of a line, kLineSpacing between the first and second
// line, and the paddings between the row's edges and its content.
constexpr int kSpacing = 8;
constexpr int kLineSpacing = 4;
constexpr int kVerticalPadding = 2;
constexpr int kHorizontalPadding = 10;
// The rounded selection and hover stand this far inside the row's left and right edges; the
// selection tint is stronger while the list has the focus.
constexpr int kSelectionInset = 4;
constexpr qreal kFocusedSelectionOpacity = 0.24;
constexpr qreal kSelectionOpacity = 0.16;
// More characters of an event type than any row is wide; the rest is never
// measured or drawn.
constexpr qsizetype kShownEventTypeCharacters = 400;

// Both layoutFor() and paint() go through this, so the width measured for the event type is the
// width of the text drawn; a payload without an event type gives an empty string.
QString shownEventType(const PayloadSummary &summary)
{
    return summary.eventType ? withVisibleControls(firstCharacters(*summary.eventType, kShownEventTypeCharacters))
                             : QString();
}
} // namespace

// Rectangles in the view's coordinates for one row. A rectangle left default-constructed is empty,
// and paint() skips its element: the marker without a replay, the event type without a type, the
// replay button unless forwarding is ready.
struct PayloadRowDelegate::Layout
{
    QRect firstLine;
    QRect secondLine;
    QRect marker;
    QRect method;
    QRect eventType;
    QRect status;
    QRect replay;
    QRect time;
};

PayloadRowDelegate::PayloadRowDelegate(QObject *parent) : QStyledItemDelegate(parent) {}

QString PayloadRowDelegate::timeText(const QDateTime &receivedAt)
{
    return QLocale().toString(receivedAt.toLocalTime().time(), QLocale::ShortFormat);
}

// Leading items go left to right from the content's left edge, trailing items right to left from
// its right edge. For a row at (0,0) 300 wide, the content ends at x 289, so `right` starts at
// 290; a time 40 wide sits at 250, `right` becomes 242; a 20 square replay button sits at 222,
// `right` becomes 214; a status 50 wide sits at 164; the event type then ends at 156.
PayloadRowDelegate::Layout PayloadRowDelegate::layoutFor(const QRect &rowRect, const PayloadSummary &summary) const
{
    Layout l;
    const QRect content =
        rowRect.adjusted(kHorizontalPadding, kVerticalPadding, -kHorizontalPadding, -kVerticalPadding);
    const QSize badge = MethodBadge::sizeFor(summary.method);
    const int firstHeight = std::max(badge.height(), QFontMetrics(monospacedFont(TextStyle::callout)).height());
    l.firstLine = QRect(content.left(), content.top(), content.width(), firstHeight);
    l.secondLine = QRect(content.left(), l.firstLine.bottom() + 1 + kLineSpacing, content.width(),
                         QFontMetrics(textFont(TextStyle::caption)).height());

    // Places `size` at `x`, centred vertically in the first line, so badges, text and icons of
    // different heights share one middle.
    auto centred = [&](int x, QSize size) {
        return QRect(QPoint(x, l.firstLine.top() + (firstHeight - size.height()) / 2), size);
    };
    int x = content.left();
    if (summary.isReplay()) {
        const int size = QFontMetrics(textFont(TextStyle::caption2)).height();
        l.marker = centred(x, {size, size});
        // QRect::right() is the last pixel inside, so the next item starts one past it plus the
        // gap.
        x = l.marker.right() + 1 + kSpacing;
    }
    l.method = centred(x, badge);
    x = l.method.right() + 1 + kSpacing;
    if (summary.eventType) {
        const QFontMetrics metrics(monospacedFont(TextStyle::callout));
        l.eventType = centred(x, {metrics.horizontalAdvance(shownEventType(summary)), metrics.height()});
    }

    // The trailing group, right to left: time, replay button, status.
    int right = content.right() + 1;
    const QFontMetrics caption(textFont(TextStyle::caption));
    const QSize timeSize(caption.horizontalAdvance(timeText(summary.receivedAt)), caption.height());
    l.time = centred(right - timeSize.width(), timeSize);
    right = l.time.left() - kSpacing;
    // Without forwarding no room is kept for the replay button, and the status moves up to the
    // time.
    if (m_forwardingReady) {
        const int size = firstHeight;
        l.replay = centred(right - size, {size, size});
        right = l.replay.left() - kSpacing;
    }
    const QSize statusSize = ForwardingStatusBadge::sizeFor(summary.forwardStatus);
    l.status = centred(right - statusSize.width(), statusSize);
    // The event type takes the room up to the trailing group and is cut there.
    if (!l.eventType.isEmpty())
        l.eventType.setRight(l.status.left() - kSpacing);
    return l;
}

void PayloadRowDelegate::paintBackground(QPainter *painter, const QStyleOptionViewItem &option)
{
    // Rows of an inset list: the selection and the hover are rounded and
    // stand a little inside the list's edges. The selection is the accent
    // colour as a tint (stronger while the list has the focus), so that the
    // method and status colours stay readable on it.
    QColor fill;
    if (option.state.testFlag(QStyle::State_Selected)) {
        // Without a widget in the option, the selection is drawn as unfocused.
        const bool focused = option.widget && option.widget->hasFocus();
        fill = focused ? Palette::blue() : foregroundColor(Foreground::secondary);
        fill.setAlphaF(focused ? kFocusedSelectionOpacity : kSelectionOpacity);
    } else if (option.state.testFlag(QStyle::State_MouseOver)) {
        fill = fillColor(Fill::quaternary);
    } else {
        return;
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(fill);
    // Inset 1 pixel top and bottom as well, so that the rounded fills of adjacent rows don't
    // touch; corners of radius 6.
    painter->drawRoundedRect(QRectF(option.rect.adjusted(kSelectionInset, 1, -kSelectionInset, -1)), 6, 6);
    painter->restore();
}

QRect PayloadRowDelegate::replayButtonRect(const QRect &rowRect, const PayloadSummary &summary) const
{
    return layoutFor(rowRect, summary).replay;
}

void PayloadRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    painter->save();
    // The background comes before the data check, so an unloaded row still shows its selection or
    // hover.
    paintBackground(painter, option);
    // A row whose contents are still being read shows empty for a moment.
    const QVariant loaded = index.data(InspectorViewModel::SummaryRole);
    if (!loaded.isValid()) {
        painter->restore();
        return;
    }
    const auto summary = loaded.value<PayloadSummary>();
    const Layout l = layoutFor(option.rect, summary);
    // Pixmaps are made at the device's pixel ratio to stay sharp on high-density screens; 1.0 when
    // the painter has no device.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // The selection is a tint, so texts and badges keep their own colours on it.
    const QColor primary = foregroundColor(Foreground::primary);
    const QColor secondary = foregroundColor(Foreground::secondary);
    if (!l.marker.isEmpty())
        painter->drawPixmap(
            l.marker, Symbols::pixmap(QStringLiteral("arrow.counterclockwise"), l.marker.width(), secondary, ratio));
    MethodBadge::paint(*painter, l.method, summary.method);
    if (!l.eventType.isEmpty()) {
        const QFont font = monospacedFont(TextStyle::callout);
        painter->setFont(font);
        painter->setPen(primary);
        painter->drawText(l.eventType, Qt::AlignVCenter | Qt::AlignLeft,
                          QFontMetrics(font).elidedText(shownEventType(summary), Qt::ElideRight, l.eventType.width()));
    }
    ForwardingStatusBadge::paint(*painter, l.status, summary.forwardStatus);
    if (!l.replay.isEmpty()) {
        // The icon is sized by the body font and centred in the button's square, which is the
        // first line's height, so the clickable area can be larger than the icon.
        const int size = QFontMetrics(textFont(TextStyle::body)).height();
        const QRect icon(l.replay.center() - QPoint(size / 2, size / 2), QSize(size, size));
        painter->drawPixmap(icon, Symbols::pixmap(QStringLiteral("arrow.counterclockwise"), size, secondary, ratio));
    }
    painter->setFont(textFont(TextStyle::caption));
    painter->setPen(secondary);
    painter->drawText(l.time, Qt::AlignVCenter | Qt::AlignLeft, timeText(summary.receivedAt));
    const QFontMetrics caption(textFont(TextStyle::caption));
    // One line: what doesn't fit is cut off at the end.
    QString preview = summary.bodyPreview;
    // A CR LF pair turns into two spaces; every line break becomes a space so the preview stays on
    // one line.
    preview.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    painter->drawText(l.secondLine, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextDontClip,
                      caption.elidedText(preview, Qt::ElideRight, l.secondLine.width()));
    painter->restore();
}

QSize PayloadRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    Q_UNUSED(option);
    Q_UNUSED(index);
    // Every row is as high (the badge's height doesn't depend on its text),
    // so the size needs no row's contents.
    const int firstHeight = std::max(MethodBadge::sizeFor(QStringLiteral("POST")).height(),
                                     QFontMetrics(monospacedFont(TextStyle::callout)).height());
    const int height =
        2 * kVerticalPadding + firstHeight + kLineSpacing + QFontMetrics(textFont(TextStyle::caption)).height() + 8;
    return {200, height};
}

// The filter is only active after this call; without it the view handles presses on the button
// itself and selects the row.
void PayloadRowDelegate::installOn(QAbstractItemView *view)
{
    m_viewport = view->viewport();
    m_viewport->installEventFilter(this);
}

// Hit-tests with the same layoutFor() as paint(), on the row's visual rectangle, so the clickable
// area matches what is drawn. An unloaded row or a point outside the button gives nothing.
std::optional<qint64> PayloadRowDelegate::replayButtonAt(const QAbstractItemView &view, const QPoint &position) const
{
    if (!m_forwardingReady)
        return std::nullopt;
    const QModelIndex index = view.indexAt(position);
    if (!index.isValid())
        return std::nullopt;
    const QVariant loaded = index.data(InspectorViewModel::SummaryRole);
    if (!loaded.isValid())
        return std::nullopt;
    const auto summary = loaded.value<PayloadSummary>();
    if (!replayButtonRect(view.visualRect(index), summary).contains(position))
        return std::nullopt;
    return summary.id;
}

bool PayloadRowDelegate::eventFilter(QObject *watched, QEvent *event)
{
    // The view is looked up through the viewport's parent each time rather than stored, so events
    // that come once the viewport is gone, or events from other objects, go to the base class.
    auto *view =
        m_viewport && watched == m_viewport ? qobject_cast<QAbstractItemView *>(m_viewport->parent()) : nullptr;
    if (!view)
        return QStyledItemDelegate::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // Other buttons leave any recorded press as it is and reach the view as usual.
        if (mouse->button() != Qt::LeftButton)
            break;
        m_pressedReplay = replayButtonAt(*view, mouse->position().toPoint());
        // A press on the button is the button's: the row stays unselected.
        return m_pressedReplay.has_value();
    }
    case QEvent::MouseMove:
        // While a press on a button is held, moves are swallowed, so the view does not act on the
        // drag.
        return m_pressedReplay.has_value();
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (!m_pressedReplay || mouse->button() != Qt::LeftButton)
            break;
        const qint64 pressed = *m_pressedReplay;
        // Cleared before the signal, so a handler that triggers new mouse events finds no press
        // still recorded.
        m_pressedReplay.reset();
        // Released elsewhere, the click is given up, as on any button.
        if (replayButtonAt(*view, mouse->position().toPoint()) == pressed)
            Q_EMIT replayClicked(pressed);
        // A left release after a button press is always taken, whether or not it emitted.
        return true;
    }
    default:
        break;
    }
    return QStyledItemDelegate::eventFilter(watched, event);
}

bool PayloadRowDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                   const QModelIndex &index)
{
    // The tool tip is shown only over the replay button; tips anywhere else in the row are left to
    // the base class. Passing the row's rectangle keeps the tip up until the cursor leaves the
    // row.
    if (event && view && event->type() == QEvent::ToolTip && replayButtonAt(*view, event->pos())) {
        QToolTip::showText(event->globalPos(), tr("Replay"), view->viewport(), option.rect);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

} // namespace velquist
