#include "core/character_cut.h"

#include <QTextBoundaryFinder>

namespace velquist {

namespace {

// A finder analyses all the text it is given, so each cut hands it only a
// window around the cut. A window may start at an anchor: a position between
// two ASCII letters. The boundary there is certain, and past it no rule looks
// back: not the grapheme rules, nor Qt's script runs, which decide where it
// tailors clusters for complex scripts and give a leading digit or space the
// script of what follows. Analysed from there, the text yields the
// boundaries it has as a whole.
bool isAsciiLetter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

bool isAnchor(const QString &text, qsizetype position)
{
    return position == 0 || position == text.size()
        || (isAsciiLetter(text[position - 1]) && isAsciiLetter(text[position]));
}

// A window's end never splits a surrogate pair: the lone half would read as
// a character of its own and could make a boundary before it.
qsizetype windowEnd(const QString &text, qsizetype end)
{
    return end < text.size() && text[end - 1].isHighSurrogate() ? end + 1 : end;
}

qsizetype anchorAtOrBefore(const QString &text, qsizetype position)
{
    while (!isAnchor(text, position))
        --position;
    return position;
}

// Position `count` grapheme boundaries past `from`, or -1 when the text ends
// first. The window ends a little past the cut and grows as needed: a
// boundary at its end is artificial and doesn't count, but every one before
// it is exact, since grapheme rules decide a boundary from the text before it
// and the one character after it. (Qt's tailoring of complex scripts, which
// works on whole script runs, may cut a run that the window ends in
// differently.)
qsizetype boundaryAfter(const QString &text, qsizetype from, qsizetype count)
{
    const qsizetype start = anchorAtOrBefore(text, from);
    for (qsizetype window = count * 2 + 16;; window *= 2) {
        const qsizetype end = text.size() - from <= window ? text.size() : windowEnd(text, from + window);
        const bool wholeText = end == text.size();
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData() + start, end - start);
        finder.setPosition(from - start);
        qsizetype position = from - start;
        qsizetype seen = 0;
        while (seen < count) {
            position = finder.toNextBoundary();
            if (position < 0 || (!wholeText && position >= end - start))
                break;
            ++seen;
        }
        if (seen == count)
            return start + position;
        if (wholeText)
            return -1;
    }
}

// Position `count` grapheme boundaries before `from`, or 0 when the text
// starts first. The window ends at `from` and starts at an anchor, moved back
// as needed.
qsizetype boundaryBefore(const QString &text, qsizetype from, qsizetype count)
{
    if (count == 0)
        return from;
    for (qsizetype window = count * 2 + 16;; window *= 2) {
        const qsizetype start = from <= window ? 0 : anchorAtOrBefore(text, from - window);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData() + start, from - start);
        finder.setPosition(from - start);
        qsizetype seen = 0;
        while (seen < count) {
            const qsizetype previous = finder.toPreviousBoundary();
            if (previous <= 0)
                break;
            if (++seen == count)
                return start + previous;
        }
        // The window's start is a boundary as well.
        if (start == 0 || seen == count - 1)
            return start;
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
    const qsizetype start = from <= before ? 0 : boundaryBefore(text, from, before);
    const qsizetype end = text.size() - to <= after ? text.size() : boundaryAfter(text, to, after);
    return text.mid(start, (end < 0 ? text.size() : end) - start);
}

} // namespace velquist
