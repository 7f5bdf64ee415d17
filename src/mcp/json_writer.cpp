// SPDX-License-Identifier: MIT
#include "mcp/json_writer.h"

#include "core/json_reader.h"
#include "core/json_string.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <charconv>
#include <iterator>

namespace velquist {

// Sibling values are separated here. Right after key(), the value follows the colon with no comma,
// and the flag is cleared. Otherwise, inside an open container, every member but the first gets a
// comma, and the container is marked as having members.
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

// A nested bracket is itself a value of its parent, so it takes the parent's comma before it. It
// then pushes a fresh "no members yet" entry for its own contents.
void JsonWriter::open(char bracket)
{
    beforeValue();
    m_out.append(bracket);
    m_hasMembers.push_back(false);
}

// No comma is written before a closing bracket. Each endObject or endArray must match an earlier
// begin, since it pops that call's entry.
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

// The name is written through value(), so it takes its object's comma like any member. m_afterKey
// then stops the following value from adding a second comma after the colon.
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
    appendJsonString(m_out, text);
    return *this;
}

JsonWriter &JsonWriter::value(QLatin1StringView text)
{
    // Only printable ASCII without a quote or backslash is copied as it is. Any other byte goes
    // through the QString overload, which escapes it and turns Latin-1 bytes of 0x80 and above
    // into their UTF-8 form.
    for (const char c : text) {
        if (uchar(c) >= 0x80 || uchar(c) < 0x20 || c == '"' || c == '\\')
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
    appendJsonString(m_out, text);
    return *this;
}

JsonWriter &JsonWriter::value(qint64 number)
{
    beforeValue();
    // Twenty-four bytes hold any qint64: at most 19 digits plus a minus sign.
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
    // An undefined value has no JSON form, so it is written as null.
    case QJsonValue::Undefined:
        return null();
    case QJsonValue::Object:
        // Objects and arrays are written by Qt in compact form. As the class comment notes,
        // QJsonObject sorts their keys.
        return rawValue(QJsonDocument(json.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Array:
        return rawValue(QJsonDocument(json.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Double: {
        // Let Qt write the number itself (integers stay integers).
        const QByteArray wrapped = QJsonDocument(QJsonArray{json}).toJson(QJsonDocument::Compact);
        // Qt writes the one-element array as "[n]". Slicing off the first and last byte leaves n
        // exactly as QJsonDocument writes it; for example, 3.0 gives "[3]" and then "3".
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
        // The number's text is written as it was read, so its digits, precision and exponent form
        // are kept, not reformatted through a double.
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
        // Members stay in document order, not sorted. Each key is written inline like key(), but
        // from its UTF-8 bytes, so keys outside Latin-1 need no conversion.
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
