// SPDX-License-Identifier: MIT
#pragma once

#include <QMap>
#include <QString>

#include <optional>

namespace velquist {

namespace json {
class Value;
}

// Header names (as received, never case-folded) to values.
using HeaderMap = QMap<QString, QString>;

// Compact JSON object text with "/" written as "\/", the stored form of
// `headers` and `forwardResponseHeaders`.
QString encodeHeaderJSON(const HeaderMap &headers);
// The same text as UTF-8.
QByteArray encodeHeaderJSONUtf8(const HeaderMap &headers);

// Reads a header JSON text. Anything but an object of text values gives an
// empty map.
HeaderMap decodeHeaderJSON(QStringView text);

// A JSON object of text values as a header map (when a name comes twice, the
// later value wins); none for anything else.
std::optional<HeaderMap> headerMapFromJson(const json::Value &object);

// Writes "/" as "\/" in compact JSON text. In compact output a "/" can only
// stand inside a string, so the result is still valid JSON.
QByteArray escapeSlashes(const QByteArray &compactJson);

} // namespace velquist
