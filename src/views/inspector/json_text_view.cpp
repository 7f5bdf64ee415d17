// SPDX-License-Identifier: MIT
#include "views/inspector/json_text_view.h"

#include "views/common/appearance.h"
#include "views/common/palette.h"
#include "views/common/text_style.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace velquist {

namespace {
// On all four sides of the text, so the text column is the widget's width less 24.
constexpr int kPadding = 12;
constexpr qreal kRadius = 8;
// A widget can't be taller than this; a text that would be is shown up to it.
constexpr qint64 kMaxHeight = QWIDGETSIZE_MAX;

bool isLineBreak(char16_t unit)
{
    // Carriage return, line feed and the Unicode line and paragraph separators each end a line;
    // indexLines takes a carriage return followed by a line feed as one break.
    return unit == u'\n' || unit == u'\r' || unit == 0x2028 || unit == 0x2029;
}

// A display break never falls between the two halves of a surrogate pair.
qsizetype characterBoundary(const QString &text, qsizetype position)
{
    // A column cut at 10, where 9 holds a high and 10 a low surrogate, moves to 11; a segment's
    // start and end move alike, so neighbouring segments still meet.
    if (position > 0 && position < text.size() && text.at(position).isLowSurrogate()
        && text.at(position - 1).isHighSurrogate())
        return position + 1;
    return position;
}
} // namespace

QColor JsonPalette::color(JsonRole role) const
{
    switch (role) {
    case JsonRole::plain:
        return plain;
    case JsonRole::key:
        return key;
    case JsonRole::string:
        return string;
    case JsonRole::number:
        return number;
    case JsonRole::boolean:
        return boolean;
    case JsonRole::null:
        return null;
    }
    return plain;
}

JsonPalette jsonPalette()
{
    return {QColor::fromRgbF(0.9f, 0.9f, 0.9f),    QColor::fromRgbF(0.67f, 0.85f, 1.0f),
            QColor::fromRgbF(0.98f, 0.74f, 0.55f), QColor::fromRgbF(0.82f, 0.72f, 1.0f),
            QColor::fromRgbF(1.0f, 0.58f, 0.66f),  StandardColor::gray()};
}

// The ranges are looked up by binary search, which takes them sorted by start and not overlapping.
CodeBlockView::CodeBlockView(QString text, QList<JsonRoleRange> ranges, QWidget *parent)
    : QWidget(parent), m_text(std::move(text)), m_ranges(std::move(ranges)), m_palette(jsonPalette())
{
    setFont(monospacedFont(TextStyle::body));
    // Focus only by clicking, so the copy and select-all keys reach it once it has been clicked.
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::IBeamCursor);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    indexLines();
}

// The role ranges come from highlightJSON on the same text.
CodeBlockView::CodeBlockView(const QString &text, QWidget *parent) : CodeBlockView(text, highlightJSON(text), parent) {}

CodeBlockView::~CodeBlockView() = default;

// One entry per logical line, its end before the break; a CR LF pair is one break and a final
// break leaves an empty last line: "a\r\nb\n" gives starts 0, 3, 5 and ends 1, 4, 5, and an empty
// text one line from 0 to 0.
void CodeBlockView::indexLines()
{
    m_lineStarts.clear();
    m_lineEnds.clear();
    const char16_t *units = reinterpret_cast<const char16_t *>(m_text.utf16());
    const qsizetype size = m_text.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < size; ++i) {
        if (!isLineBreak(units[i]))
            continue;
        m_lineStarts.push_back(start);
        m_lineEnds.push_back(i);
        if (units[i] == u'\r' && i + 1 < size && units[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    m_lineStarts.push_back(start);
    m_lineEnds.push_back(size);
    // Forces the next layoutFor to recount display lines for the new lines.
    m_measuredWidth = -1;
}

void CodeBlockView::setRanges(QList<JsonRoleRange> ranges)
{
    m_ranges = std::move(ranges);
    update();
}

qreal CodeBlockView::characterWidth() const
{
    // The column width of a monospaced font; at least 1, as layoutFor divides by it.
    return std::max<qreal>(1, QFontMetricsF(font()).horizontalAdvance(QLatin1Char('M')));
}

int CodeBlockView::lineHeight() const
{
    // Rounded up to whole pixels, and at least 1, as paintEvent and positionAt divide by it.
    return std::max(1, int(std::ceil(QFontMetricsF(font()).lineSpacing())));
}

void CodeBlockView::layoutFor(int textWidth) const
{
    if (textWidth == m_measuredWidth)
        return;
    m_measuredWidth = textWidth;
    // Lines wrap by a count of UTF-16 units, not by measured glyphs: at width 100 with an 'M' 7.2
    // wide, floor(13.9) gives 13 columns; a width of zero or less still gives one column.
    m_columns = std::max(1, int(std::floor(std::max(1, textWidth) / characterWidth())));
    m_displayStarts.resize(m_lineStarts.size() + 1);
    qint64 row = 0;
    for (size_t i = 0; i < m_lineStarts.size(); ++i) {
        m_displayStarts[i] = row;
        const qsizetype length = m_lineEnds[i] - m_lineStarts[i];
        // Ceiling division: a 30-unit line takes 3 display lines of 13 columns; an empty line
        // still takes one.
        row += std::max<qint64>(1, (length + m_columns - 1) / m_columns);
    }
    // m_displayStarts holds one entry per logical line plus the total, which heightForWidth,
    // paintEvent and positionAt read.
    m_displayStarts.back() = row;
}

qint64 CodeBlockView::displayLineCount() const
{
    layoutFor(width() - 2 * kPadding);
    return m_displayStarts.back();
}

CodeBlockView::Segment CodeBlockView::segment(qint64 displayLine) const
{
    // The line whose display lines hold this one.
    const auto after = std::upper_bound(m_displayStarts.cbegin(), m_displayStarts.cend() - 1, displayLine);
    const size_t line = size_t(std::max<qptrdiff>(0, after - m_displayStarts.cbegin() - 1));
    const qsizetype lineStart = m_lineStarts[line];
    const qsizetype lineEnd = m_lineEnds[line];
    const qint64 within = displayLine - m_displayStarts[line];
    Segment piece;
    // Both ends are clamped to the line's end, so the break itself never shows, then moved off the
    // inside of a surrogate pair.
    piece.start = characterBoundary(m_text, std::min<qsizetype>(lineEnd, lineStart + within * m_columns));
    piece.end = characterBoundary(m_text, std::min<qsizetype>(lineEnd, lineStart + (within + 1) * m_columns));
    return piece;
}

void CodeBlockView::prepareLayout(QTextLayout &layout, Segment piece) const
{
    // The layout holds only the segment, so the format offsets below are relative to its start.
    layout.setText(m_text.mid(piece.start, piece.end - piece.start));
    layout.setFont(font());
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    QList<QTextLayout::FormatRange> formats;
    // The first range that ends after the segment's start; each range is then clipped to the
    // segment.
    auto first = std::lower_bound(
        m_ranges.cbegin(), m_ranges.cend(), piece.start,
        [](const JsonRoleRange &range, qsizetype position) { return range.start + range.length <= position; });
    for (auto it = first; it != m_ranges.cend() && it->start < piece.end; ++it) {
        const qsizetype from = std::max(it->start, piece.start);
        const qsizetype to = std::min(it->start + it->length, piece.end);
        QTextLayout::FormatRange format;
        format.start = int(from - piece.start);
        format.length = int(to - from);
        format.format.setForeground(m_palette.color(it->role));
        formats.append(format);
    }
    // The selection is appended after the colours; displayColorAt reports the last range covering
    // a column, so there the selection's colour wins.
    const qsizetype selectionStart = std::min(m_anchor, m_cursor);
    const qsizetype selectionEnd = std::max(m_anchor, m_cursor);
    if (selectionStart < piece.end && selectionEnd > piece.start) {
        QTextLayout::FormatRange selected;
        selected.start = int(std::max(selectionStart, piece.start) - piece.start);
        selected.length = int(std::min(selectionEnd, piece.end) - piece.start) - selected.start;
        selected.format.setBackground(palette().color(QPalette::Highlight));
        selected.format.setForeground(palette().color(QPalette::HighlightedText));
        formats.append(selected);
    }
    layout.setFormats(formats);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid())
        line.setLineWidth(std::numeric_limits<int>::max() / 4);
    layout.endLayout();
}

QColor CodeBlockView::colorAt(qsizetype position) const
{
    auto it =
        std::lower_bound(m_ranges.cbegin(), m_ranges.cend(), position,
                         [](const JsonRoleRange &range, qsizetype at) { return range.start + range.length <= at; });
    // Between ranges, and before or after all of them, the text is plain.
    if (it != m_ranges.cend() && it->start <= position)
        return m_palette.color(it->role);
    return m_palette.plain;
}

QString CodeBlockView::displayLineText(qint64 line) const
{
    layoutFor(width() - 2 * kPadding);
    const Segment piece = segment(line);
    return m_text.mid(piece.start, piece.end - piece.start);
}

QColor CodeBlockView::displayColorAt(qint64 line, int column) const
{
    layoutFor(width() - 2 * kPadding);
    QTextLayout layout;
    prepareLayout(layout, segment(line));
    QColor color = m_palette.plain;
    // The selection's foreground counts too, as it is the last format covering its columns.
    for (const QTextLayout::FormatRange &range : layout.formats()) {
        if (column >= range.start && column < range.start + range.length)
            color = range.format.foreground().color();
    }
    return color;
}

int CodeBlockView::heightForWidth(int width) const
{
    layoutFor(width - 2 * kPadding);
    // Reckoned in 64 bits: a million display lines of 17 points make 17,000,024, past
    // QWIDGETSIZE_MAX of 16,777,215, so the height is clamped to it.
    const qint64 height = m_displayStarts.back() * lineHeight() + 2 * kPadding;
    return int(std::min(height, kMaxHeight));
}

QSize CodeBlockView::sizeHint() const
{
    // Before the first layout the width is not known: assume a usual one.
    const int width = isVisible() ? this->width() : 400;
    return {200, heightForWidth(width)};
}

QSize CodeBlockView::minimumSizeHint() const
{
    // Room for one column and one line inside the padding.
    return {2 * kPadding + 1, lineHeight() + 2 * kPadding};
}

void CodeBlockView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // At another width the text takes another number of display lines: ask
    // the layout for the height that goes with it.
    if (height() != heightForWidth(width()))
        updateGeometry();
}

void CodeBlockView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // A new font changes the column and line sizes; -1 makes the next layoutFor recount.
        m_measuredWidth = -1;
        updateGeometry();
    }
}

void CodeBlockView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    painter.fillPath(path, Palette::codeBackground());

    layoutFor(width() - 2 * kPadding);
    const int height = lineHeight();
    const qint64 total = m_displayStarts.back();
    const QRect exposed = event->rect();
    const qint64 first = std::max<qint64>(0, (exposed.top() - kPadding) / height);
    const qint64 last = std::min<qint64>(total - 1, (exposed.bottom() - kPadding) / height);
    // The side padding is clipped off, so glyphs wider than the 'M' the columns were reckoned with
    // don't spill into it.
    painter.setClipRect(rect().adjusted(kPadding, 0, -kPadding, 0), Qt::IntersectClip);
    painter.setPen(m_palette.plain);
    m_lastPaintedLines = 0;
    for (qint64 row = first; row <= last; ++row) {
        QTextLayout layout;
        prepareLayout(layout, segment(row));
        layout.draw(&painter, QPointF(kPadding, kPadding + row * height));
        ++m_lastPaintedLines;
    }
}

qsizetype CodeBlockView::positionAt(const QPoint &point) const
{
    layoutFor(width() - 2 * kPadding);
    const qint64 total = m_displayStarts.back();
    // Above the text is its start; below the last display line is its end.
    if (point.y() < kPadding)
        return 0;
    const qint64 row = (point.y() - kPadding) / lineHeight();
    if (row >= total)
        return m_text.size();
    const Segment piece = segment(row);
    QTextLayout layout;
    prepareLayout(layout, piece);
    // xToCursor gives the offset within the segment, measured from the text's left edge.
    const int within = layout.lineAt(0).xToCursor(point.x() - kPadding);
    return piece.start + within;
}

void CodeBlockView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_cursor = positionAt(event->position().toPoint());
    // With Shift held the anchor stays, so the click extends the selection.
    if (!(event->modifiers() & Qt::ShiftModifier))
        m_anchor = m_cursor;
    update();
}

void CodeBlockView::mouseMoveEvent(QMouseEvent *event)
{
    // The selection follows the pointer only while the left button is held.
    if (!(event->buttons() & Qt::LeftButton))
        return;
    m_cursor = positionAt(event->position().toPoint());
    update();
}

void CodeBlockView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The word (letters, digits, underscores) under the pointer.
    const qsizetype at = positionAt(event->position().toPoint());
    auto isWord = [this](qsizetype i) {
        return i >= 0 && i < m_text.size() && (m_text.at(i).isLetterOrNumber() || m_text.at(i) == u'_');
    };
    // Scans left, then right, from the pointer's position; off a word both stay put and the
    // selection is empty there.
    qsizetype start = at;
    while (isWord(start - 1))
        --start;
    qsizetype end = at;
    while (isWord(end))
        ++end;
    m_anchor = start;
    m_cursor = end;
    update();
}

QString CodeBlockView::selectedText() const
{
    const qsizetype start = std::min(m_anchor, m_cursor);
    return m_text.mid(start, std::max(m_anchor, m_cursor) - start);
}

void CodeBlockView::selectAll()
{
    m_anchor = 0;
    m_cursor = m_text.size();
    update();
}

void CodeBlockView::copySelection() const
{
    // An empty selection leaves the clipboard as it was.
    if (m_anchor != m_cursor)
        QApplication::clipboard()->setText(selectedText());
}

void CodeBlockView::keyPressEvent(QKeyEvent *event)
{
    // Copy and Select All by their platform shortcuts; other keys go on to QWidget.
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CodeBlockView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    QAction *copy = menu.addAction(tr("Copy"), this, &CodeBlockView::copySelection);
    // Copy is offered only with text selected; exec blocks until the menu closes.
    copy->setEnabled(m_anchor != m_cursor);
    menu.addAction(tr("Select All"), this, &CodeBlockView::selectAll);
    menu.exec(event->globalPos());
}

} // namespace velquist
