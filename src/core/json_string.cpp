// SPDX-License-Identifier: MIT
#include "core/json_string.h"

#include <QChar>

namespace velquist {

namespace {

char hexDigit(uint value)
{
    // For 0 to 15 only, in lower case: 11 gives 'b', 15 gives 'f'.
    return char(value < 10 ? '0' + value : 'a' + value - 10);
}

bool needsEscape(char16_t c)
{
    // Only controls below U+0020, the quote and the backslash; DEL and every non-ASCII character
    // pass through unescaped.
    return c < 0x20 || c == u'"' || c == u'\\';
}

char *writeEscapedAscii(char *to, char16_t c)
{
    *to++ = '\\';
    switch (c) {
    case u'"':
        *to++ = '"';
        break;
    case u'\\':
        *to++ = '\\';
        break;
    case u'\b':
        *to++ = 'b';
        break;
    case u'\f':
        *to++ = 'f';
        break;
    case u'\n':
        *to++ = 'n';
        break;
    case u'\r':
        *to++ = 'r';
        break;
    case u'\t':
        *to++ = 't';
        break;
    default:
        *to++ = 'u';
        *to++ = '0';
        *to++ = '0';
        *to++ = hexDigit(c >> 4);
        *to++ = hexDigit(c & 0xf);
    }
    return to;
}

// Must give exactly the number of bytes writeEscapedAscii() writes, because appendJsonString()
// sizes its buffer from it.
qsizetype escapedAsciiLength(char16_t c)
{
    if (!needsEscape(c))
        return 1;
    switch (c) {
    case u'"':
    case u'\\':
    case u'\b':
    case u'\f':
    case u'\n':
    case u'\r':
    case u'\t':
        return 2;
    default:
        return 6;
    }
}

} // namespace

qsizetype jsonStringLength(QStringView text)
{
    // Two for the quotes, then the UTF-8 or escaped bytes of each unit: "é" counts 2 + 2 = 4, a
    // line feed 2 + 2 = 4.
    qsizetype length = 2;
    const char16_t *c = text.utf16();
    const char16_t *const end = c + text.size();
    while (c != end) {
        const char16_t unit = *c++;
        if (unit < 0x80) {
            length += escapedAsciiLength(unit);
        } else if (unit < 0x800) {
            length += 2;
        } else if (QChar::isHighSurrogate(unit) && c != end && QChar::isLowSurrogate(*c)) {
            ++c;
            length += 4;
        } else {
            length += QChar::isSurrogate(unit) ? 6 : 3;
        }
    }
    return length;
}

qsizetype jsonStringLength(QByteArrayView utf8)
{
    qsizetype length = 2;
    for (const char c : utf8)
        length += escapedAsciiLength(char16_t(uchar(c)));
    return length;
}

char *writeJsonString(char *to, QStringView text)
{
    *to++ = '"';
    const char16_t *c = text.utf16();
    const char16_t *const end = c + text.size();
    while (c != end) {
        const char16_t unit = *c++;
        if (unit < 0x80) {
            if (needsEscape(unit))
                to = writeEscapedAscii(to, unit);
            else
                *to++ = char(unit);
        } else if (unit < 0x800) {
            *to++ = char(0xc0 | (unit >> 6));
            *to++ = char(0x80 | (unit & 0x3f));
        } else if (QChar::isHighSurrogate(unit) && c != end && QChar::isLowSurrogate(*c)) {
            // The pair is combined into one code point from U+10000 up, which UTF-8 writes in four
            // bytes.
            const char32_t code = QChar::surrogateToUcs4(unit, *c++);
            *to++ = char(0xf0 | (code >> 18));
            *to++ = char(0x80 | ((code >> 12) & 0x3f));
            *to++ = char(0x80 | ((code >> 6) & 0x3f));
            *to++ = char(0x80 | (code & 0x3f));
        } else if (QChar::isSurrogate(unit)) {
            *to++ = '\\';
            *to++ = 'u';
            for (int shift = 12; shift >= 0; shift -= 4)
                *to++ = hexDigit((unit >> shift) & 0xf);
        } else {
            *to++ = char(0xe0 | (unit >> 12));
            *to++ = char(0x80 | ((unit >> 6) & 0x3f));
            *to++ = char(0x80 | (unit & 0x3f));
        }
    }
    *to++ = '"';
    return to;
}

char *writeJsonString(char *to, QByteArrayView utf8)
{
    *to++ = '"';
    for (const char c : utf8) {
        if (needsEscape(char16_t(uchar(c))))
            to = writeEscapedAscii(to, char16_t(uchar(c)));
        else
            *to++ = c;
    }
    *to++ = '"';
    return to;
}

void appendJsonString(QByteArray &out, QStringView text)
{
    const qsizetype start = out.size();
    // Grows the array once to the exact size, then writes in place; the assertion checks that the
    // length and the writer agreed.
    out.resize(start + jsonStringLength(text));
    [[maybe_unused]] const char *end = writeJsonString(out.data() + start, text);
    Q_ASSERT(end == out.constData() + out.size());
}

void appendJsonString(QByteArray &out, QByteArrayView utf8)
{
    const qsizetype start = out.size();
    // As above, for bytes already in UTF-8.
    out.resize(start + jsonStringLength(utf8));
    [[maybe_unused]] const char *end = writeJsonString(out.data() + start, utf8);
    Q_ASSERT(end == out.constData() + out.size());
}

} // namespace velquist
