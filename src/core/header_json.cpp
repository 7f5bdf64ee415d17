#include "core/header_json.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace velquist {

QByteArray escapeSlashes(const QByteArray &compactJson)
{
    if (!compactJson.contains('/'))
        return compactJson;
    QByteArray out;
    out.reserve(compactJson.size() + compactJson.count('/'));
    for (const char c : compactJson) {
        if (c == '/')
            out.append('\\');
        out.append(c);
    }
    return out;
}

QString encodeHeaderJSON(const HeaderMap &headers)
{
    QJsonObject object;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        object.insert(it.key(), it.value());
    return QString::fromUtf8(escapeSlashes(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

HeaderMap decodeHeaderJSON(QStringView text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    HeaderMap result;
    const QJsonObject object = document.object();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!it.value().isString())
            return {};
        result.insert(it.key(), it.value().toString());
    }
    return result;
}

} // namespace velquist
