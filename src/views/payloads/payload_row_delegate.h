// SPDX-License-Identifier: MIT
#pragma once

#include "core/payload_summary.h"
#include "core/records.h"

#include <QPointer>
#include <QStyledItemDelegate>

#include <optional>

class QAbstractItemView;
class QHelpEvent;

namespace velquist {

// Paints one payload row: the replay marker, method badge, event type, then
// at the trailing edge the forward status, a replay button (only when the
// app is forwarding ready) and the time of day; below, the body preview.
class PayloadRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit PayloadRowDelegate(QObject *parent = nullptr);

    // The app whose rows are painted; decides whether replay is offered.
    void setForwardingReady(bool ready) { m_forwardingReady = ready; }
    bool isForwardingReady() const { return m_forwardingReady; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // Where the replay button of a row in `rowRect` sits; empty when none.
    QRect replayButtonRect(const QRect &rowRect, const PayloadSummary &summary) const;

    // Takes the clicks on the replay buttons of `view`'s rows before the
    // view does, so that a replay leaves the selection as it is.
    void installOn(QAbstractItemView *view);

    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

    // The time of day in the user's locale.
    static QString timeText(const QDateTime &receivedAt);

Q_SIGNALS:
    void replayClicked(qint64 payloadId);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Layout;
    static void paintBackground(QPainter *painter, const QStyleOptionViewItem &option);
    Layout layoutFor(const QRect &rowRect, const PayloadSummary &summary) const;
    // The payload whose replay button is at `position` in `view`'s viewport.
    std::optional<qint64> replayButtonAt(const QAbstractItemView &view, const QPoint &position) const;

    bool m_forwardingReady = false;
    // The viewport of the view installOn() was given; the view is looked up
    // from it, so that events during the view's destruction find none.
    QPointer<QWidget> m_viewport;
    // The payload whose replay button took the mouse press.
    std::optional<qint64> m_pressedReplay;
};

} // namespace velquist
