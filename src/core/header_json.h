#pragma once

#include <QMap>
#include <QString>

namespace velquist {

// Header names (as received, never case-folded) to values.
using HeaderMap = QMap<QString, QString>;

// Compact JSON object text with "/" written as "\/", the stored form of
// `headers` and `forwardResponseHeaders`.
QString encodeHeaderJSON(const HeaderMap &headers);

// Reads a header JSON text. Anything but an object of text values gives an
// empty map.
HeaderMap decodeHeaderJSON(QStringView text);

// Writes "/" as "\/" in compact JSON text. In compact output a "/" can only
// stand inside a string, so the result is still valid JSON.
QByteArray escapeSlashes(const QByteArray &compactJson);

} // namespace velquist
