// SPDX-License-Identifier: MIT
#include "core/character_cut.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <memory>

namespace velquist {

namespace {

// ICU's character break iterator follows Unicode's extended grapheme cluster
// rules. Qt's splitter does not everywhere: it tailors Thai, Devanagari and
// other complex scripts by script run, treating each UTF-16 unit after such a
// run as a character (so a cut could split a surrogate pair), and it pairs
// regional indicators differently after other emoji.
//
// ICU finds a boundary near any position from the text around it (it backs up
// to a safe point with its reverse rules), so each cut costs what the
// characters it counts cost, wherever it falls in the text.
class CharacterBreaks
{
public:
    explicit CharacterBreaks(const QString &text) : m_iterator(threadIterator())
    {
        // The iterator keeps a shallow copy of the UText: it reads the
        // string in place, without copying it.
        UErrorCode status = U_ZERO_ERROR;
        UText utext = UTEXT_INITIALIZER;
        utext_openUChars(&utext, reinterpret_cast<const UChar *>(text.utf16()), text.size(), &status);
        m_iterator->setText(&utext, status);
        utext_close(&utext);
        Q_ASSERT(U_SUCCESS(status));
    }

    // The boundary `count` characters past `from` (from itself need not be a
    // boundary: the character it is inside counts as the first), or -1 when
    // the text ends first.
    qsizetype after(qsizetype from, qsizetype count)
    {
        if (count <= 0)
            return from;
        qint32 position = m_iterator->following(qint32(from));
        for (qsizetype seen = 1; seen < count && position != icu::BreakIterator::DONE; ++seen)
            position = m_iterator->next();
        return position == icu::BreakIterator::DONE ? -1 : position;
    }

    // The boundary after the one last returned, or -1 at the end.
    qsizetype next()
    {
        const qint32 position = m_iterator->next();
        return position == icu::BreakIterator::DONE ? -1 : position;
    }

    // The boundary `count` characters before `from`, or 0 when the text
    // starts first.
    qsizetype before(qsizetype from, qsizetype count)
    {
        qint32 position = qint32(from);
        for (qsizetype seen = 0; seen < count && position > 0; ++seen)
            position = m_iterator->preceding(position);
        return position == icu::BreakIterator::DONE ? 0 : position;
    }

private:
    // Making an iterator loads its rules (tens of microseconds); each thread
    // keeps one and points it at the text of each cut.
    static icu::BreakIterator *threadIterator()
    {
        thread_local const std::unique_ptr<icu::BreakIterator> iterator = [] {
            UErrorCode status = U_ZERO_ERROR;
            std::unique_ptr<icu::BreakIterator> made(
                icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
            if (U_FAILURE(status))
                qFatal("ICU has no character break rules: %s", u_errorName(status));
            return made;
        }();
        return iterator.get();
    }

    icu::BreakIterator *m_iterator;
};

// The length of the run of ASCII units other than CR at the start of the
// text, at most `limit`. Between two such units there is always a boundary
// (only CR LF is one character among ASCII, and no ASCII unit extends or
// prefixes another), so a run of n is n - 1 whole characters without asking
// ICU: most response bodies are ASCII JSON or HTML.
qsizetype plainAsciiRun(const QString &text, qsizetype limit)
{
    const char16_t *units = reinterpret_cast<const char16_t *>(text.utf16());
    qsizetype run = 0;
    while (run < limit && units[run] < 0x80 && units[run] != u'\r')
        ++run;
    return run;
}

} // namespace

QString firstCharacters(const QString &text, qsizetype count)
{
    // A character is at least one UTF-16 unit.
    if (text.size() <= count)
        return text;
    const qsizetype run = plainAsciiRun(text, count + 1);
    if (run == count + 1)
        return text.left(count);
    // The first run - 1 characters are single units; ICU counts the rest.
    const qsizetype known = qMax<qsizetype>(run - 1, 0);
    const qsizetype end = CharacterBreaks(text).after(known, count - known);
    return end < 0 ? text : text.left(end);
}

QString charactersAround(const QString &text, qsizetype from, qsizetype to, qsizetype before, qsizetype after)
{
    CharacterBreaks breaks(text);
    const qsizetype start = from <= before ? 0 : breaks.before(from, before);
    const qsizetype end = text.size() - to <= after ? text.size() : breaks.after(to, after);
    return text.mid(start, (end < 0 ? text.size() : end) - start);
}

void forEachCharacter(const QString &text, const std::function<void(QStringView)> &visit)
{
    if (text.isEmpty())
        return;
    CharacterBreaks breaks(text);
    qsizetype start = 0;
    for (qsizetype end = breaks.after(0, 1); end > 0; end = breaks.next()) {
        visit(QStringView(text).sliced(start, end - start));
        start = end;
    }
}

} // namespace velquist
