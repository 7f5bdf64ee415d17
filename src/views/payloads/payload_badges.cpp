// SPDX-License-Identifier: MIT
#include "views/payloads/payload_badges.h"

#include "core/visible_controls.h"
#include "views/common/appearance.h"
#include "views/common/palette.h"
#include "views/common/symbols.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace velquist {

namespace MethodBadge {

namespace {
constexpr int kHorizontalPadding = 6;
constexpr int kVerticalPadding = 2;
constexpr qreal kRadius = 4;
} // namespace

QColor color(const QString &method)
{
    // Matching is on the upper-cased text, so "get" and "Get" are blue like "GET"; an empty or
    // unknown method falls through to grey.
    const QString upper = method.toUpper();
    if (upper == QLatin1String("GET"))
        return Palette::blue();
    if (upper == QLatin1String("POST"))
        return Palette::green();
    if (upper == QLatin1String("PUT"))
        return Palette::orange();
    if (upper == QLatin1String("PATCH"))
        return StandardColor::yellow();
    if (upper == QLatin1String("DELETE"))
        return Palette::red();
    return StandardColor::gray();
}

QFont font()
{
    QFont f = monospacedFont(TextStyle::caption);
    f.setWeight(QFont::Bold);
    return f;
}

QSize sizeFor(const QString &method)
{
    const QFontMetrics metrics(font());
    // Measures the same visible-controls form that paint draws, so the badge fits its text. For
    // example, text 30 px wide at a 14 px line height gives a 42 by 18 badge.
    return {metrics.horizontalAdvance(withVisibleControls(method)) + 2 * kHorizontalPadding,
            metrics.height() + 2 * kVerticalPadding};
}

int paint(QPainter &painter, const QRect &rect, const QString &method)
{
    const QSize size = sizeFor(method);
    // Only rect's top-left corner is used: the badge takes its own size from sizeFor, whatever
    // rect's width and height.
    const QRect badge(rect.topLeft(), size);
    QColor fill = color(method);
    // The fill is the method colour at 15% opacity, while the text below uses it fully opaque, so
    // the tint and the letters share one hue.
    fill.setAlphaF(0.15f);
    // Antialiasing, font and pen are set between save and restore, so the caller's painter state
    // comes back as it was.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(badge), kRadius, kRadius);
    painter.fillPath(path, fill);
    painter.setFont(font());
    painter.setPen(color(method));
    // A relayed method is the sender's text.
    painter.drawText(badge, Qt::AlignCenter, withVisibleControls(method));
    painter.restore();
    return size.width();
}

} // namespace MethodBadge

namespace ForwardingStatusBadge {

namespace {
constexpr int kSpacing = 2;
}

Content content(const std::optional<qint64> &forwardStatus)
{
    // No status means never forwarded. The empty symbol it returns is what sizeFor and paint test
    // to leave out the icon and its gap.
    if (!forwardStatus)
        return {QString(), QStringLiteral("\u2014"), foregroundColor(Foreground::tertiary)};
    // Only 200 to 299 counts as success: 204 gets the checkmark in green, while 302 or 500 gets
    // the cross in red.
    const bool ok = isSuccessfulStatus(*forwardStatus);
    return {ok ? QStringLiteral("checkmark") : QStringLiteral("xmark"), QString::number(*forwardStatus),
            ok ? Palette::green() : Palette::red()};
}

QFont font()
{
    QFont f = monospacedFont(TextStyle::caption2);
    f.setWeight(QFont::Medium);
    return f;
}

QSize sizeFor(const std::optional<qint64> &forwardStatus)
{
    const Content c = content(forwardStatus);
    const QFontMetrics metrics(font());
    // The symbol is a square one line high, followed by a 2 px gap. With a 13 px line and text 21
    // px wide, the badge is 13 + 2 + 21 = 36 wide and 13 high.
    const int symbol = c.symbol.isEmpty() ? 0 : metrics.height() + kSpacing;
    return {symbol + metrics.horizontalAdvance(c.text), metrics.height()};
}

int paint(QPainter &painter, const QRect &rect, const std::optional<qint64> &forwardStatus)
{
    const Content c = content(forwardStatus);
    const QFontMetrics metrics(font());
    const int symbolSize = metrics.height();
    int x = rect.left();
    // Centres the line vertically inside rect, with integer division rounding down an odd
    // leftover. A rect 20 high with a 13 px line gives an offset of 3.
    const int top = rect.top() + (rect.height() - metrics.height()) / 2;
    painter.save();
    if (!c.symbol.isEmpty()) {
        // Uses the device's pixel ratio when the painter has a device, so the pixmap is rendered
        // at that density; without a device it falls back to 1.
        const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        painter.drawPixmap(QRect(x, top, symbolSize, symbolSize),
                           Symbols::pixmap(c.symbol, symbolSize, c.color, ratio));
        x += symbolSize + kSpacing;
    }
    painter.setFont(font());
    painter.setPen(c.color);
    painter.drawText(QRect(x, top, metrics.horizontalAdvance(c.text), metrics.height()), Qt::AlignVCenter, c.text);
    painter.restore();
    // Returns the width sizeFor reports, which matches how far x advanced above: the symbol and
    // gap, then the text.
    return sizeFor(forwardStatus).width();
}

} // namespace ForwardingStatusBadge

} // namespace velquist
