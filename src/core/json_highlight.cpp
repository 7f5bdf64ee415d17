// SPDX-License-Identifier: MIT
#include "core/json_highlight.h"

#include <QChar>

#include <algorithm>
#include <vector>

namespace velquist {

// The colouring is that of five regular expressions, each matched over the
// whole text from left to right (a match found, the next search starts after
// it):
//   keys      "[^"\\]*(?:\\.[^"\\]*)*"\s*:
//   strings   "[^"\\]*(?:\\.[^"\\]*)*"
//   numbers   (?<=[\s,\[\{:])(-?\d+\.?\d*(?:[eE][+-]?\d+)?)(?=[\s,\]\}])
//   booleans  \b(true|false)\b
//   null      \bnull\b
// with \s, \d and \w as Unicode defines them (\s: category Z, tab, line
// feed to carriage return, U+0085, U+180E; \d: category Nd; \w: categories L
// and N, and "_"), and "." any character but a line feed. A regular
// expression engine runs out of stack or backtracking limits on long strings
// of escapes; the automata below find the same matches in one pass.

namespace {

bool isSpace(char32_t c)
{
    if (c < 0x80)
        return c == ' ' || (c >= 0x09 && c <= 0x0D);
    switch (c) {
    case 0x85:
    case 0x180E:
        return true;
    default:
        break;
    }
    const QChar::Category category = QChar::category(c);
    return category == QChar::Separator_Space || category == QChar::Separator_Line
        || category == QChar::Separator_Paragraph;
}

bool isDigit(char32_t c)
{
    return c < 0x80 ? c >= '0' && c <= '9' : QChar::category(c) == QChar::Number_DecimalDigit;
}

bool isWord(char32_t c)
{
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    const QChar::Category category = QChar::category(c);
    return (category >= QChar::Letter_Uppercase && category <= QChar::Letter_Other)
        || (category >= QChar::Number_DecimalDigit && category <= QChar::Number_Other);
}

// Characters a number's text is made of, and those allowed around it.
bool isNumberCharacter(char32_t c)
{
    return c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E' || isDigit(c);
}

bool mayPrecedeNumber(char32_t c)
{
    return c == ',' || c == '[' || c == '{' || c == ':' || isSpace(c);
}

bool mayFollowNumber(char32_t c)
{
    return c == ',' || c == ']' || c == '}' || isSpace(c);
}

struct Span
{
    qsizetype start;
    qsizetype end;
};

struct Token
{
    qsizetype start;
    qsizetype end;
    JsonRole role;
};

// Quoted strings as "[^"\\]*(?:\\.[^"\\]*)*" finds them. A backslash
// takes the next character along, except a line feed: then no string starts
// at the opening quote, nor at any (escaped) quote inside it, so the search
// goes on after the line feed. A string never closed matches nothing.
//
// As the key pattern, the string must be followed by whitespace and a colon.
// When it isn't, the search starts again after the opening quote: the first
// quote it can start from is the closing one, and what the string matched
// since (whitespace only) becomes the start of the next candidate.
class StringScanner
{
public:
    explicit StringScanner(bool keys) : m_keys(keys) {}

    // Feeds the character at `position`; returns true when a match ended
    // with it, set in `match` (for keys, without the colon).
    bool feed(char32_t c, qsizetype position, Span &match)
    {
        switch (m_state) {
        case State::outside:
            if (c == '"') {
                m_start = position;
                m_state = State::inside;
            }
            return false;
        case State::inside:
            if (c == '\\') {
                m_state = State::escaped;
            } else if (c == '"') {
                if (!m_keys) {
                    match = {m_start, position + 1};
                    m_state = State::outside;
                    return true;
                }
                m_close = position;
                m_state = State::afterClose;
            }
            return false;
        case State::escaped:
            m_state = c == '\n' ? State::outside : State::inside;
            return false;
        case State::afterClose:
            if (isSpace(c))
                return false;
            if (c == ':') {
                match = {m_start, position};
                m_state = State::outside;
                return true;
            }
            // Not a key: the closing quote opens the next candidate, whose
            // text so far is the whitespace read since.
            m_start = m_close;
            m_state = State::inside;
            return feed(c, position, match);
        }
        return false;
    }

private:
    enum class State { outside, inside, escaped, afterClose };
    const bool m_keys;
    State m_state = State::outside;
    qsizetype m_start = 0;
    qsizetype m_close = 0;
};

// Whether `text[start, end)`, all number characters, is a whole match of
// -?\d+\.?\d*(?:[eE][+-]?\d+)?
bool isNumber(QStringView text, qsizetype start, qsizetype end)
{
    qsizetype i = start;
    auto next = [&]() -> char32_t {
        const QChar high = text[i];
        if (high.isHighSurrogate() && i + 1 < end && text[i + 1].isLowSurrogate()) {
            const char32_t c = QChar::surrogateToUcs4(high, text[i + 1]);
            i += 2;
            return c;
        }
        ++i;
        return high.unicode();
    };
    auto digits = [&]() {
        qsizetype count = 0;
        while (i < end) {
            const qsizetype at = i;
            if (!isDigit(next())) {
                i = at;
                break;
            }
            ++count;
        }
        return count;
    };
    if (i < end && text[i] == u'-')
        ++i;
    if (digits() == 0)
        return false;
    if (i < end && text[i] == u'.')
        ++i;
    digits();
    if (i < end && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        if (i < end && (text[i] == u'+' || text[i] == u'-'))
            ++i;
        if (digits() == 0)
            return false;
    }
    return i == end;
}

JsonRole wordRole(QStringView word)
{
    if (word == u"true" || word == u"false")
        return JsonRole::boolean;
    if (word == u"null")
        return JsonRole::null;
    return JsonRole::plain;
}

struct Scan
{
    std::vector<Span> keys;
    std::vector<Span> strings;
    std::vector<Token> tokens; // numbers, booleans, null: they never overlap
};

// One pass over the text, feeding every automaton each character.
Scan scan(QStringView text)
{
    Scan found;
    StringScanner keys(true);
    StringScanner strings(false);
    // The run of word characters and the run of number characters that the
    // current character continues (-1: none), and whether the number run
    // started after a character a number may follow.
    qsizetype wordStart = -1;
    qsizetype numberStart = -1;
    bool numberMayStart = false;
    char32_t previous = 0;
    bool atStart = true;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i <= size;) {
        char32_t c = 0;
        qsizetype width = 0;
        if (i < size) {
            const QChar unit = text[i];
            width = 1;
            c = unit.unicode();
            if (unit.isHighSurrogate() && i + 1 < size && text[i + 1].isLowSurrogate()) {
                c = QChar::surrogateToUcs4(unit, text[i + 1]);
                width = 2;
            }
        }
        const bool atEnd = i == size;

        const bool word = !atEnd && isWord(c);
        if (wordStart >= 0 && !word) {
            if (const JsonRole role = wordRole(text.sliced(wordStart, i - wordStart)); role != JsonRole::plain)
                found.tokens.push_back({wordStart, i, role});
            wordStart = -1;
        } else if (wordStart < 0 && word) {
            wordStart = i;
        }

        const bool number = !atEnd && isNumberCharacter(c);
        if (numberStart >= 0 && !number) {
            if (numberMayStart && !atEnd && mayFollowNumber(c) && isNumber(text, numberStart, i))
                found.tokens.push_back({numberStart, i, JsonRole::number});
            numberStart = -1;
        } else if (numberStart < 0 && number) {
            numberStart = i;
            numberMayStart = !atStart && mayPrecedeNumber(previous);
        }

        if (atEnd)
            break;
        Span match{};
        if (keys.feed(c, i, match))
            found.keys.push_back(match);
        if (strings.feed(c, i, match))
            found.strings.push_back(match);
        previous = c;
        atStart = false;
        i += width;
    }
    return found;
}

void paint(std::vector<JsonRole> &roles, qsizetype start, qsizetype end, JsonRole role)
{
    std::fill(roles.begin() + start, roles.begin() + end, role);
}

} // namespace

QList<JsonRoleRange> highlightJSON(const QString &text)
{
    const Scan found = scan(text);
    std::vector<JsonRole> roles(size_t(text.size()), JsonRole::plain);
    for (const Span &key : found.keys)
        paint(roles, key.start, key.end, JsonRole::key);
    // A string that starts where a key starts is that key; both lists are in
    // text order.
    auto key = found.keys.cbegin();
    for (const Span &string : found.strings) {
        while (key != found.keys.cend() && key->start < string.start)
            ++key;
        if (key == found.keys.cend() || key->start != string.start)
            paint(roles, string.start, string.end, JsonRole::string);
    }
    for (const Token &token : found.tokens)
        paint(roles, token.start, token.end, token.role);

    QList<JsonRoleRange> ranges;
    for (qsizetype i = 0; i < text.size();) {
        const JsonRole role = roles[size_t(i)];
        qsizetype end = i + 1;
        while (end < text.size() && roles[size_t(end)] == role)
            ++end;
        if (role != JsonRole::plain)
            ranges.append({i, end - i, role});
        i = end;
    }
    return ranges;
}

namespace {

// Characters at which a text document starts a new block.
bool breaksBlock(QChar c)
{
    switch (c.unicode()) {
    case u'\n':
    case u'\r':
    case 0x2029:
    case 0xFDD0:
    case 0xFDD1:
        return true;
    default:
        return false;
    }
}

} // namespace

QList<TextLine> documentLines(QStringView text)
{
    QList<TextLine> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!breaksBlock(text[i]))
            continue;
        lines.append({start, i - start});
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    lines.append({start, text.size() - start});
    return lines;
}

qsizetype documentPosition(QStringView text, qsizetype position)
{
    qsizetype pairs = 0;
    for (qsizetype i = 1; i < position && i < text.size(); ++i) {
        if (text[i] == u'\n' && text[i - 1] == u'\r')
            ++pairs;
    }
    // The "\n" of a pair is the break itself.
    if (position > 0 && position < text.size() && text[position] == u'\n' && text[position - 1] == u'\r')
        ++pairs;
    return position - pairs;
}

QList<JsonRoleRange> documentRanges(QStringView text, const QList<JsonRoleRange> &ranges)
{
    QList<JsonRoleRange> mapped;
    mapped.reserve(ranges.size());
    // "\r\n" pairs whose "\n" lies before `scanned`.
    qsizetype pairs = 0;
    qsizetype scanned = 0;
    auto map = [&](qsizetype position) {
        for (; scanned < position && scanned < text.size(); ++scanned) {
            if (scanned > 0 && text[scanned] == u'\n' && text[scanned - 1] == u'\r')
                ++pairs;
        }
        const bool onPairedLineFeed =
            position > 0 && position < text.size() && text[position] == u'\n' && text[position - 1] == u'\r';
        return position - pairs - (onPairedLineFeed ? 1 : 0);
    };
    for (const JsonRoleRange &range : ranges) {
        const qsizetype start = map(range.start);
        const qsizetype end = map(range.start + range.length);
        if (end > start)
            mapped.append({start, end - start, range.role});
    }
    return mapped;
}

} // namespace velquist
