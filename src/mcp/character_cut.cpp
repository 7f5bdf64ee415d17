#include "mcp/character_cut.h"

#include <QTextBoundaryFinder>

namespace velquist {

namespace {

// Position `count` grapheme boundaries past `from`, or -1 when the text ends
// first. The finder only looks at the text up to `from` plus a window that
// grows as needed, so long texts are not analysed past the cut. A boundary at
// a window's end is artificial and doesn't count, but every boundary before
// it is exact: grapheme rules decide a boundary from the text before it and
// the one character after it.
qsizetype boundaryAfter(const QString &text, qsizetype from, qsizetype count)
{
    qsizetype window = count * 2 + 16;
    for (;;) {
        const qsizetype end = qMin(text.size(), from + window);
        const bool wholeText = end == text.size();
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData(), end);
        finder.setPosition(from);
        qsizetype position = from;
        qsizetype seen = 0;
        while (seen < count) {
            position = finder.toNextBoundary();
            if (position < 0 || (!wholeText && position >= end))
                break;
            ++seen;
        }
        if (seen == count)
            return position;
        if (wholeText)
            return -1;
        window *= 2;
    }
}

} // namespace

QString firstCharacters(const QString &text, qsizetype count)
{
    // A character is at least one UTF-16 unit.
    if (text.size() <= count)
        return text;
    const qsizetype end = boundaryAfter(text, 0, count);
    return end < 0 ? text : text.left(end);
}

QString charactersAround(const QString &text, qsizetype from, qsizetype to, qsizetype before, qsizetype after)
{
    qsizetype start = 0;
    if (from > before) {
        // Walking back needs the text before `from` for regional-indicator
        // pairs, so the finder sees everything up to there.
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData(), from);
        finder.setPosition(from);
        for (qsizetype i = 0; i < before; ++i) {
            const qsizetype previous = finder.toPreviousBoundary();
            if (previous <= 0) {
                start = 0;
                break;
            }
            start = previous;
        }
    }
    const qsizetype end = text.size() - to <= after ? text.size() : boundaryAfter(text, to, after);
    return text.mid(start, (end < 0 ? text.size() : end) - start);
}

} // namespace velquist
