// SPDX-License-Identifier: MIT
#include "core/header_json.h"

#include "core/json_reader.h"
#include "core/json_string.h"

namespace velquist {

QByteArray escapeSlashes(const QByteArray &compactJson)
{
    // Text with no slash is returned as it is.
    if (!compactJson.contains('/'))
        return compactJson;
    QByteArray out;
    // Each slash gains one backslash, one byte per slash: {"u":"a/b"} becomes {"u":"a\/b"}.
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
    return QString::fromUtf8(encodeHeaderJSONUtf8(headers));
}

QByteArray encodeHeaderJSONUtf8(const HeaderMap &headers)
{
    // Written directly, as QJsonDocument writes a compact object: members in
    // the map's order (QJsonObject sorts its keys the same way, by UTF-16
    // code units), strings escaped alike.
    qsizetype length = 2 + qMax<qsizetype>(0, headers.size() - 1);
    // The exact length is summed first, so the buffer is allocated once. It counts two braces, one
    // comma between members, and, per member, the escaped key, a colon and the escaped value.
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        length += jsonStringLength(it.key()) + 1 + jsonStringLength(it.value());
    QByteArray json(length, Qt::Uninitialized);
    char *to = json.data();
    *to++ = '{';
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        if (it != headers.cbegin())
            *to++ = ',';
        to = writeJsonString(to, it.key());
        *to++ = ':';
        to = writeJsonString(to, it.value());
    }
    *to++ = '}';
    // The written bytes must fill the sized buffer exactly, so jsonStringLength and
    // writeJsonString have to agree.
    Q_ASSERT(to == json.constData() + json.size());
    // Slashes are escaped in a second pass that grows the text, so the length above leaves those
    // backslashes out.
    return escapeSlashes(json);
}

HeaderMap decodeHeaderJSON(QStringView text)
{
    const std::optional<json::Value> document = json::parse(text.toUtf8());
    // Malformed text and a well-formed value of the wrong shape both give an empty map, the same
    // as "{}".
    return document ? headerMapFromJson(*document).value_or(HeaderMap()) : HeaderMap();
}

std::optional<HeaderMap> headerMapFromJson(const json::Value &object)
{
    if (!object.isObject())
        return std::nullopt;
    HeaderMap result;
    for (const json::Member &member : object.members()) {
        // One non-string value rejects the whole object. Insert replaces an earlier entry, so a
        // repeated name keeps its later value.
        if (!member.value.isString())
            return std::nullopt;
        result.insert(member.keyString(), member.value.toString());
    }
    return result;
}

} // namespace velquist
