// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QStringView>

#include <vector>

namespace velquist {

namespace json {
class Value;
}

// Writes compact JSON straight into one buffer, byte for byte as
// QJsonDocument::Compact would write the same members in the same order
// (QJsonObject sorts its keys, so callers write keys in that order). Tool
// results of hundreds of rows are written this way rather than built as
// QJsonObjects and serialised twice.
class JsonWriter
{
public:
    JsonWriter &beginObject();
    JsonWriter &endObject();
    JsonWriter &beginArray();
    JsonWriter &endArray();

    JsonWriter &key(QLatin1StringView name);

    JsonWriter &value(QStringView text);
    JsonWriter &value(const QString &text) { return value(QStringView(text)); }
    JsonWriter &value(QLatin1StringView text);
    // Text that is valid UTF-8 already, such as JSON this writer produced.
    JsonWriter &utf8Value(QByteArrayView text);
    JsonWriter &value(qint64 number);
    JsonWriter &value(int number) { return value(qint64(number)); }
    JsonWriter &value(bool flag);
    JsonWriter &value(const char *) = delete; // would silently pick bool
    JsonWriter &null();
    // Any JSON value, as QJsonDocument writes it.
    JsonWriter &value(const QJsonValue &json);
    // A value as read, strings and numbers exactly as they came (members in
    // document order).
    JsonWriter &value(const json::Value &json);
    // A complete compact JSON value written elsewhere.
    JsonWriter &rawValue(QByteArrayView json);

    const QByteArray &text() const { return m_out; }
    QByteArray take() { return std::move(m_out); }

private:
    void beforeValue();
    void open(char bracket);
    void close(char bracket);

    QByteArray m_out;
    std::vector<bool> m_hasMembers; // one entry per open object or array
    bool m_afterKey = false;
};

} // namespace velquist
