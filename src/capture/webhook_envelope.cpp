// SPDX-License-Identifier: MIT
#include "capture/webhook_envelope.h"

#include "core/json_reader.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace velquist {

using namespace Qt::StringLiterals;

std::optional<WebhookEnvelope> WebhookEnvelope::decode(const QByteArray &utf8Json)
{
    const std::optional<json::Value> document = json::parse(utf8Json);
    // Malformed text, and any top-level value other than an object (an array, for example), give
    // none before any key is read.
    if (!document || !document->isObject())
        return std::nullopt;

    WebhookEnvelope envelope;
    // Copies the key's text into the field only when it is a JSON string. A missing key, a null or
    // a number returns false, and the chain below stops at the first false, leaving later fields
    // unread.
    const auto text = [&document](QLatin1StringView key, QString &into) {
        const json::Value *value = document->find(key);
        if (!value || !value->isString())
            return false;
        into = value->toString();
        return true;
    };
    if (!text("app_slug"_L1, envelope.appSlug) || !text("method"_L1, envelope.method) || !text("body"_L1, envelope.body)
        || !text("received_at"_L1, envelope.receivedAt))
        return std::nullopt;

    const json::Value *headers = document->find("headers"_L1);
    // A missing "headers" key gives none, just as a non-object or a non-string value among the
    // headers does.
    std::optional<HeaderMap> headerMap = headers ? headerMapFromJson(*headers) : std::nullopt;
    if (!headerMap)
        return std::nullopt;
    envelope.headers = std::move(*headerMap);
    return envelope;
}

QByteArray WebhookEnvelope::encode() const
{
    QJsonObject headerObject;
    for (auto it = headers.begin(); it != headers.end(); ++it)
        headerObject.insert(it.key(), it.value());
    // Unlike encodeHeaderJSON, this does not write "/" as "\/".
    const QJsonObject object{{QStringLiteral("app_slug"), appSlug},
                             {QStringLiteral("method"), method},
                             {QStringLiteral("headers"), headerObject},
                             {QStringLiteral("body"), body},
                             {QStringLiteral("received_at"), receivedAt}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace velquist
