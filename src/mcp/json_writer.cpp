#include "mcp/json_writer.h"

#include "core/json_reader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <charconv>
#include <iterator>

namespace velquist {

namespace {

char hexDigit(uint value)
{
    return char(value < 10 ? '0' + value : 'a' + value - 10);
}

bool needsEscape(char16_t c)
{
    return c < 0x20 || c == u'"' || c == u'\\';
}

// The escapes QJsonDocument uses: quote, backslash and the C0 controls (the
// usual short forms, else \u00XX); everything else is UTF-8 as it is.
char *writeEscapedAscii(char *to, char16_t c)
{
    *to++ = '\\';
    switch (c) {
    case u'"': *to++ = '"'; break;
    case u'\\': *to++ = '\\'; break;
    case u'\b': *to++ = 'b'; break;
    case u'\f': *to++ = 'f'; break;
    case u'\n': *to++ = 'n'; break;
    case u'\r': *to++ = 'r'; break;
    case u'\t': *to++ = 't'; break;
    default:
        *to++ = 'u';
        *to++ = '0';
        *to++ = '0';
        *to++ = hexDigit(c >> 4);
        *to++ = hexDigit(c & 0xf);
    }
    return to;
}

qsizetype escapedAsciiLength(char16_t c)
{
    if (!needsEscape(c))
        return 1;
    switch (c) {
    case u'"': case u'\\': case u'\b': case u'\f': case u'\n': case u'\r': case u'\t':
        return 2;
    default:
        return 6;
    }
}

// Strings are measured first, then written through a raw pointer into
// exactly the room they need.
qsizetype escapedLength(QStringView text)
{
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

qsizetype escapedLength(QByteArrayView utf8)
{
    qsizetype length = 2;
    for (const char c : utf8)
        length += escapedAsciiLength(char16_t(uchar(c)));
    return length;
}

} // namespace

void JsonWriter::beforeValue()
{
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (!m_hasMembers.empty()) {
        if (m_hasMembers.back())
            m_out.append(',');
        m_hasMembers.back() = true;
    }
}

void JsonWriter::open(char bracket)
{
    beforeValue();
    m_out.append(bracket);
    m_hasMembers.push_back(false);
}

void JsonWriter::close(char bracket)
{
    m_hasMembers.pop_back();
    m_out.append(bracket);
}

JsonWriter &JsonWriter::beginObject()
{
    open('{');
    return *this;
}

JsonWriter &JsonWriter::endObject()
{
    close('}');
    return *this;
}

JsonWriter &JsonWriter::beginArray()
{
    open('[');
    return *this;
}

JsonWriter &JsonWriter::endArray()
{
    close(']');
    return *this;
}

JsonWriter &JsonWriter::key(QLatin1StringView name)
{
    value(name);
    m_out.append(':');
    m_afterKey = true;
    return *this;
}

JsonWriter &JsonWriter::value(QStringView text)
{
    beforeValue();
    const qsizetype start = m_out.size();
    m_out.resize(start + escapedLength(text));
    char *to = m_out.data() + start;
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
            const char32_t code = QChar::surrogateToUcs4(unit, *c++);
            *to++ = char(0xf0 | (code >> 18));
            *to++ = char(0x80 | ((code >> 12) & 0x3f));
            *to++ = char(0x80 | ((code >> 6) & 0x3f));
            *to++ = char(0x80 | (code & 0x3f));
        } else if (QChar::isSurrogate(unit)) {
            // A lone surrogate has no UTF-8 form; JSON can still carry it.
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
    Q_ASSERT(to == m_out.constData() + m_out.size());
    return *this;
}

JsonWriter &JsonWriter::value(QLatin1StringView text)
{
    for (const char c : text) {
        if (uchar(c) >= 0x80 || needsEscape(char16_t(uchar(c))))
            return value(QString(text));
    }
    beforeValue();
    m_out.reserve(m_out.size() + text.size() + 2);
    m_out.append('"').append(text.data(), text.size()).append('"');
    return *this;
}

JsonWriter &JsonWriter::utf8Value(QByteArrayView text)
{
    beforeValue();
    const qsizetype start = m_out.size();
    m_out.resize(start + escapedLength(text));
    char *to = m_out.data() + start;
    *to++ = '"';
    for (const char c : text) {
        if (needsEscape(char16_t(uchar(c))))
            to = writeEscapedAscii(to, char16_t(uchar(c)));
        else
            *to++ = c;
    }
    *to++ = '"';
    Q_ASSERT(to == m_out.constData() + m_out.size());
    return *this;
}

JsonWriter &JsonWriter::value(qint64 number)
{
    beforeValue();
    char digits[24];
    const auto written = std::to_chars(std::begin(digits), std::end(digits), number);
    m_out.append(digits, written.ptr - digits);
    return *this;
}

JsonWriter &JsonWriter::value(bool flag)
{
    beforeValue();
    m_out.append(flag ? "true" : "false");
    return *this;
}

JsonWriter &JsonWriter::null()
{
    beforeValue();
    m_out.append("null");
    return *this;
}

JsonWriter &JsonWriter::value(const QJsonValue &json)
{
    switch (json.type()) {
    case QJsonValue::String:
        return value(json.toString());
    case QJsonValue::Bool:
        return value(json.toBool());
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return null();
    case QJsonValue::Object:
        return rawValue(QJsonDocument(json.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Array:
        return rawValue(QJsonDocument(json.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Double: {
        // Let Qt write the number itself (integers stay integers).
        const QByteArray wrapped = QJsonDocument(QJsonArray{json}).toJson(QJsonDocument::Compact);
        return rawValue(QByteArrayView(wrapped).sliced(1, wrapped.size() - 2));
    }
    }
    return null();
}

JsonWriter &JsonWriter::value(const json::Value &json)
{
    switch (json.type()) {
    case json::Value::Type::null:
        return null();
    case json::Value::Type::boolean:
        return value(json.toBool());
    case json::Value::Type::number:
        return rawValue(json.numberText());
    case json::Value::Type::string:
        return utf8Value(json.utf8());
    case json::Value::Type::array:
        beginArray();
        for (const json::Value &element : json.elements())
            value(element);
        return endArray();
    case json::Value::Type::object:
        beginObject();
        for (const json::Member &member : json.members()) {
            utf8Value(member.key);
            m_out.append(':');
            m_afterKey = true;
            value(member.value);
        }
        return endObject();
    }
    return null();
}

JsonWriter &JsonWriter::rawValue(QByteArrayView json)
{
    beforeValue();
    m_out.append(json);
    return *this;
}

} // namespace velquist
