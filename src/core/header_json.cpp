// SPDX-License-Identifier: MIT
#include "core/header_json.h"

#include "core/json_reader.h"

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
    const std::optional<json::Value> document = json::parse(text.toUtf8());
    return document ? headerMapFromJson(*document).value_or(HeaderMap()) : HeaderMap();
}

std::optional<HeaderMap> headerMapFromJson(const json::Value &object)
{
    if (!object.isObject())
        return std::nullopt;
    HeaderMap result;
    for (const json::Member &member : object.members()) {
        if (!member.value.isString())
            return std::nullopt;
        result.insert(member.keyString(), member.value.toString());
    }
    return result;
}

} // namespace velquist
