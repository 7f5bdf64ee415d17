// SPDX-License-Identifier: MIT
#include "views/common/symbols.h"

#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <QStandardPaths>

namespace velquist {

// Only warnOnce writes to this category, for unknown names and icons the theme lacks.
Q_LOGGING_CATEGORY(lcSymbols, "velquist.views.symbols")

namespace Symbols {

namespace {

// The shape tells render() how to compose a symbol from its theme icon. Only glyph, ring, disc and
// slashed use an icon.
enum class Shape {
    glyph, // the icon alone
    ring, // the icon inside a circle outline
    disc, // the icon cut out of a filled circle
    discOnly, // a filled circle, no icon
    slashed, // the icon struck through from top left to bottom right
    chain, // two interlocked links, drawn here: the themes name no such icon
};

struct Entry
{
    // The name the views ask for, matched exactly.
    const char *symbol;
    // The freedesktop icon name; it is empty for shapes drawn without an icon.
    const char *icon;
    Shape shape;
};

// Adwaita's symbolic icons are single-colour masks, which is what tinting
// needs; themes that follow the naming spec provide the same names.
constexpr Entry kTable[] = {
    {"plus", "list-add-symbolic", Shape::glyph},
    {"checkmark", "object-select-symbolic", Shape::glyph},
    {"checkmark.circle.fill", "object-select-symbolic", Shape::disc},
    {"xmark", "window-close-symbolic", Shape::glyph},
    {"xmark.circle", "window-close-symbolic", Shape::ring},
    {"doc.on.doc", "edit-copy-symbolic", Shape::glyph},
    {"arrow.up.circle", "go-up-symbolic", Shape::ring},
    {"arrow.up.circle.fill", "go-up-symbolic", Shape::disc},
    {"arrow.down.circle", "go-down-symbolic", Shape::ring},
    {"arrow.down.circle.fill", "go-down-symbolic", Shape::disc},
    {"arrow.right.circle", "go-next-symbolic", Shape::ring},
    {"arrow.right.circle.fill", "go-next-symbolic", Shape::disc},
    {"arrow.counterclockwise", "object-rotate-left-symbolic", Shape::glyph},
    {"arrow.triangle.2.circlepath", "view-refresh-symbolic", Shape::glyph},
    {"circle.fill", "", Shape::discOnly},
    {"cloud.fill", "weather-overcast-symbolic", Shape::glyph},
    {"icloud.slash", "weather-overcast-symbolic", Shape::slashed},
    {"exclamationmark.triangle.fill", "dialog-warning-symbolic", Shape::glyph},
    {"magnifyingglass", "edit-find-symbolic", Shape::glyph},
    {"doc.text.magnifyingglass", "system-search-symbolic", Shape::glyph},
    {"square.stack.3d.up", "view-paged-symbolic", Shape::glyph},
    {"antenna.radiowaves.left.and.right", "network-wireless-symbolic", Shape::glyph},
    {"link", "", Shape::chain},
    {"pencil", "document-edit-symbolic", Shape::glyph},
    {"gearshape", "emblem-system-symbolic", Shape::glyph},
    {"server.rack", "network-server-symbolic", Shape::glyph},
    {"sidebar.left", "sidebar-show-symbolic", Shape::glyph},
};

// This is a linear scan in table order that returns the first exact match, or nullptr for an
// unknown name.
const Entry *find(const QString &symbol)
{
    for (const Entry &entry : kTable) {
        if (symbol == QLatin1String(entry.symbol))
            return &entry;
    }
    return nullptr;
}

void warnOnce(const QString &symbol, const char *what)
{
    static QMutex mutex;
    static QSet<QString> warned;
    // The mutex guards the process-wide set so warnings from several threads don't race. The set
    // is keyed by symbol alone, so each name logs at most one warning whatever `what` says.
    QMutexLocker lock(&mutex);
    if (!warned.contains(symbol)) {
        warned.insert(symbol);
        qCWarning(lcSymbols, "%s: %s", qPrintable(symbol), what);
    }
}

// The glyph as a mask: its opaque pixels filled with `color`.
QImage tintedGlyph(const QString &iconName, int pixels, const QColor &color)
{
    // The image starts transparent, so a theme without the icon yields a blank square of the
    // requested size.
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const QIcon icon = QIcon::fromTheme(iconName);
    if (icon.isNull())
        return image;
    QPainter painter(&image);
    icon.paint(&painter, QRect(0, 0, pixels, pixels));
    // SourceIn keeps the icon's alpha and replaces its colour. An edge pixel at half alpha becomes
    // `color` at about half of its own alpha.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    return image;
}

QImage render(const Entry &entry, int pixels, const QColor &color)
{
    // A plain glyph needs no composition, so it returns the tinted mask directly.
    if (entry.shape == Shape::glyph)
        return tintedGlyph(QString::fromLatin1(entry.icon), pixels, color);

    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(0, 0, pixels, pixels);
    // The glyph sits in the middle ~55% of the circle, like a symbol's inner mark.
    const int inner = qMax(1, qRound(pixels * 0.56));
    const QPoint innerOrigin((pixels - inner) / 2, (pixels - inner) / 2);

    switch (entry.shape) {
    case Shape::discOnly:
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        // The half-pixel inset keeps the antialiased edge of the circle inside the image.
        painter.drawEllipse(bounds.adjusted(0.5, 0.5, -0.5, -0.5));
        break;
    case Shape::disc: {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(bounds.adjusted(0.5, 0.5, -0.5, -0.5));
        // Cut the glyph out so the background shows through it.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        painter.drawImage(innerOrigin, tintedGlyph(QString::fromLatin1(entry.icon), inner, Qt::black));
        break;
    }
    case Shape::ring: {
        // The stroke is pixels/12 wide, at least 1, and the ellipse is inset by half that so the
        // whole stroke stays inside. At 24 pixels the stroke is 2 wide and the ellipse spans 1 to
        // 23.
        const qreal width = qMax(1.0, pixels / 12.0);
        painter.setPen(QPen(color, width));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(bounds.adjusted(width / 2, width / 2, -width / 2, -width / 2));
        // Unlike the disc, the glyph is drawn in the same colour inside the ring rather than cut
        // out.
        painter.drawImage(innerOrigin, tintedGlyph(QString::fromLatin1(entry.icon), inner, color));
        break;
    }
    case Shape::chain: {
        // Two rounded links on a diagonal, each passing through the other.
        const qreal width = qMax(1.0, pixels / 9.0);
        const qreal length = pixels * 0.62;
        const qreal thickness = pixels * 0.36;
        // At 32 pixels each link is about 19.8 long and 11.5 thick. The centres are ±6.1 apart
        // from the middle, so the links overlap by about 7.7 along their axis.
        const qreal offset = pixels * 0.19;
        painter.translate(pixels / 2.0, pixels / 2.0);
        // Moving the origin to the centre and turning −45° lays the links' shared axis from bottom
        // left to top right.
        painter.rotate(-45);
        painter.setPen(QPen(color, width));
        painter.setBrush(Qt::NoBrush);
        // Both links are outlines with no fill, so each one's stroke shows through the other.
        for (qreal centre : {-offset, offset}) {
            const QRectF link(centre - length / 2, -thickness / 2, length, thickness);
            painter.drawRoundedRect(link, thickness / 2, thickness / 2);
        }
        break;
    }
    case Shape::slashed: {
        // The glyph is drawn at full size first; the slash is laid over it.
        painter.drawImage(0, 0, tintedGlyph(QString::fromLatin1(entry.icon), pixels, color));
        const qreal width = qMax(1.0, pixels / 10.0);
        // The slash runs from 12% to 88% of the side: at 24 pixels, from (2.88, 2.88) to (21.12,
        // 21.12).
        const QLineF slash(pixels * 0.12, pixels * 0.12, pixels * 0.88, pixels * 0.88);
        // A gap on either side keeps the stroke readable over the glyph.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        // First it erases a stroke three times the slash width. The coloured slash then leaves a
        // clear band one width wide on each side.
        painter.setPen(QPen(Qt::black, width * 3, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(slash);
        // Normal blending is restored so the coloured slash paints instead of erasing.
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(slash);
        break;
    }
    // Glyph is handled before the switch; this case only keeps the switch exhaustive.
    case Shape::glyph:
        break;
    }
    return image;
}

} // namespace

void ensureIconTheme()
{
    // The function-local static runs the lambda once per process, and C++ makes that first
    // initialisation thread-safe.
    static const bool done = [] {
        // Platforms without a desktop theme (offscreen, bare X) search only
        // the resources; add the XDG icon folders setup installs themes into.
        QStringList paths = QIcon::themeSearchPaths();
        const QStringList system = QStandardPaths::locateAll(QStandardPaths::GenericDataLocation,
                                                             QStringLiteral("icons"), QStandardPaths::LocateDirectory);
        for (const QString &path : system) {
            // The XDG icon folders are appended after the existing paths, skipping duplicates, so
            // the current search order keeps priority.
            if (!paths.contains(path))
                paths.append(path);
        }
        QIcon::setThemeSearchPaths(paths);
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        // A desktop without a theme of its own (a bare X server, offscreen)
        // leaves the name empty or "hicolor", which has no action icons.
        const QString theme = QIcon::themeName();
        // The theme name is overridden only when it is empty or "hicolor"; any other desktop theme
        // stays in use, with Adwaita as its fallback.
        if (theme.isEmpty() || theme == QLatin1String("hicolor"))
            QIcon::setThemeName(QStringLiteral("Adwaita"));
        return true;
    }();
    Q_UNUSED(done);
}

QStringList names()
{
    // The names are returned in table order.
    QStringList result;
    for (const Entry &entry : kTable)
        result.append(QString::fromLatin1(entry.symbol));
    return result;
}

bool isKnown(const QString &symbol)
{
    return find(symbol) != nullptr;
}

QString iconName(const QString &symbol)
{
    const Entry *entry = find(symbol);
    // This returns an empty string both for unknown names and for entries drawn without an icon.
    return entry ? QString::fromLatin1(entry->icon) : QString();
}

QPixmap pixmap(const QString &symbol, int size, const QColor &color, qreal devicePixelRatio)
{
    ensureIconTheme();
    // Size × device pixel ratio, rounded and at least 1: a size of 16 at ratio 1.5 gives 24
    // pixels.
    const int pixels = qMax(1, qRound(size * devicePixelRatio));
    // The key holds the symbol, the device-pixel size and the ARGB value in hex, so each colour
    // and pixel size is cached separately.
    const QString key = QStringLiteral("velquist-symbol:%1:%2:%3").arg(symbol).arg(pixels).arg(color.rgba(), 8, 16);

    // This cache is process-wide and grows until it passes 512 entries. At that point it is
    // emptied whole, not trimmed.
    static QHash<QString, QPixmap> cache;
    if (auto it = cache.constFind(key); it != cache.constEnd())
        return *it;

    QImage image;
    if (const Entry *entry = find(symbol)) {
        // A missing icon only warns; rendering still goes ahead. Its glyph comes out transparent,
        // so a ring or disc appears without its mark.
        if (*entry->icon != '\0' && QIcon::fromTheme(QString::fromLatin1(entry->icon)).isNull())
            warnOnce(symbol, "its icon is missing from the theme");
        image = render(*entry, pixels, color);
    } else {
        warnOnce(symbol, "unknown symbol");
        // An unknown name gets a transparent image of the requested size, so the space it takes in
        // a layout stays the same.
        image = QImage(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
    }
    QPixmap result = QPixmap::fromImage(image);
    // Setting the ratio makes the pixmap paint at `size` logical pixels.
    result.setDevicePixelRatio(devicePixelRatio);
    if (cache.size() > 512)
        cache.clear();
    cache.insert(key, result);
    return result;
}

QIcon icon(const QString &symbol, const QColor &color)
{
    QIcon result;
    // Each size is rendered at ratio 1, and QIcon picks the nearest one when drawn.
    for (int size : {12, 14, 16, 20, 22, 24, 32, 48})
        result.addPixmap(pixmap(symbol, size, color));
    return result;
}

QIcon drawnIcon(QSize size, const std::function<void(QPainter &painter, qreal devicePixelRatio)> &paint)
{
    QIcon result;
    for (qreal ratio : {1.0, 2.0}) {
        // The pixmap holds size × ratio device pixels. Setting its ratio lets `paint` draw in
        // logical coordinates.
        QPixmap pixmap(size * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        paint(painter, ratio);
        // Painting is ended before the pixmap is added to the icon.
        painter.end();
        result.addPixmap(pixmap);
    }
    return result;
}

} // namespace Symbols

} // namespace velquist
