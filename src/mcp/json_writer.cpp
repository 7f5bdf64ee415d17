#include "mcp/json_writer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <limits>

namespace velquist {

namespace {

char hexDigit(uint value)
{
    return char(value < 10 ? '0' + value : 'a' + value - 10);
}

// The escapes QJsonDocument uses: quote, backslash and the C0 controls (the
// usual short forms, else \u00XX); everything else is UTF-8 as it is.
void appendEscapedAscii(QByteArray &out, char16_t c)
{
    out.append('\\');
    switch (c) {
    case u'"': out.append('"'); return;
    case u'\\': out.append('\\'); return;
    case u'\b': out.append('b'); return;
    case u'\f': out.append('f'); return;
    case u'\n': out.append('n'); return;
    case u'\r': out.append('r'); return;
    case u'\t': out.append('t'); return;
    default:
        out.append("u00");
        out.append(hexDigit(c >> 4));
        out.append(hexDigit(c & 0xf));
    }
}

bool needsEscape(char16_t c)
{
    return c < 0x20 || c == u'"' || c == u'\\';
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
    m_out.reserve(m_out.size() + text.size() + 2);
    m_out.append('"');
    const char16_t *c = text.utf16();
    const char16_t *const end = c + text.size();
    while (c != end) {
        // Runs of plain ASCII go in one append.
        const char16_t *run = c;
        while (c != end && *c < 0x80 && !needsEscape(*c))
            ++c;
        if (c != run) {
            const qsizetype start = m_out.size();
            m_out.resize(start + (c - run));
            char *to = m_out.data() + start;
            for (const char16_t *from = run; from != c; ++from)
                *to++ = char(*from);
        }
        if (c == end)
            break;
        const char16_t unit = *c++;
        if (unit < 0x80) {
            appendEscapedAscii(m_out, unit);
        } else if (unit < 0x800) {
            m_out.append(char(0xc0 | (unit >> 6)));
            m_out.append(char(0x80 | (unit & 0x3f)));
        } else if (QChar::isHighSurrogate(unit) && c != end && QChar::isLowSurrogate(*c)) {
            const char32_t code = QChar::surrogateToUcs4(unit, *c++);
            m_out.append(char(0xf0 | (code >> 18)));
            m_out.append(char(0x80 | ((code >> 12) & 0x3f)));
            m_out.append(char(0x80 | ((code >> 6) & 0x3f)));
            m_out.append(char(0x80 | (code & 0x3f)));
        } else if (QChar::isSurrogate(unit)) {
            // A lone surrogate has no UTF-8 form; JSON can still carry it.
            m_out.append("\\u");
            for (int shift = 12; shift >= 0; shift -= 4)
                m_out.append(hexDigit((unit >> shift) & 0xf));
        } else {
            m_out.append(char(0xe0 | (unit >> 12)));
            m_out.append(char(0x80 | ((unit >> 6) & 0x3f)));
            m_out.append(char(0x80 | (unit & 0x3f)));
        }
    }
    m_out.append('"');
    return *this;
}

JsonWriter &JsonWriter::value(QLatin1StringView text)
{
    return value(QString(text));
}

JsonWriter &JsonWriter::utf8Value(QByteArrayView text)
{
    beforeValue();
    m_out.reserve(m_out.size() + text.size() + text.size() / 8 + 2);
    m_out.append('"');
    const char *c = text.data();
    const char *const end = c + text.size();
    while (c != end) {
        const char *run = c;
        while (c != end && !needsEscape(char16_t(uchar(*c))))
            ++c;
        m_out.append(run, c - run);
        if (c != end)
            appendEscapedAscii(m_out, char16_t(uchar(*c++)));
    }
    m_out.append('"');
    return *this;
}

JsonWriter &JsonWriter::value(qint64 number)
{
    beforeValue();
    m_out.append(QByteArray::number(number));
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

JsonWriter &JsonWriter::rawValue(QByteArrayView json)
{
    beforeValue();
    m_out.append(json);
    return *this;
}

} // namespace velquist
