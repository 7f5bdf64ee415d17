// SPDX-License-Identifier: MIT
#pragma once

#include "core/payload_summary.h"
#include "views/common/text_style.h"

#include <QColor>
#include <QFont>
#include <QSize>
#include <QString>

class QPainter;
class QRect;

namespace velquist {

// The HTTP method as stored, on a rounded tint of its colour.
namespace MethodBadge {
// GET blue, POST green, PUT orange, PATCH yellow, DELETE red (compared
// upper-cased), anything else grey.
QColor color(const QString &method);
QFont font();
QSize sizeFor(const QString &method);
// Paints the badge with its top-left corner at `rect`'s; returns its width.
int paint(QPainter &painter, const QRect &rect, const QString &method);
} // namespace MethodBadge

// A payload's forward status: an em dash when never forwarded, otherwise a
// checkmark (2xx) or a cross and the status code.
namespace ForwardingStatusBadge {
struct Content
{
    QString symbol; // empty for the dash
    QString text;
    QColor color;
};
Content content(const std::optional<qint64> &forwardStatus);
QFont font();
QSize sizeFor(const std::optional<qint64> &forwardStatus);
int paint(QPainter &painter, const QRect &rect, const std::optional<qint64> &forwardStatus);
} // namespace ForwardingStatusBadge

// A forward status of 200 to 299.
inline bool isSuccessfulStatus(qint64 status)
{
    return status >= 200 && status <= 299;
}

} // namespace velquist
