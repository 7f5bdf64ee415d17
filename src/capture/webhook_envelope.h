// SPDX-License-Identifier: MIT
#pragma once

#include "core/header_json.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace velquist {

// One relay message: a webhook the hosted relay received for an app.
// On the wire a JSON object; every key is required, others are ignored.
struct WebhookEnvelope
{
    QString appSlug; // "app_slug"
    QString method; // "method"
    HeaderMap headers; // "headers": an object whose values are all strings
    QString body; // "body"
    QString receivedAt; // "received_at": ISO 8601 text as the relay sent it

    // Strict: a missing key, a null or a value of another JSON type (also
    // among the headers) gives none, as does text that isn't a JSON object.
    static std::optional<WebhookEnvelope> decode(const QByteArray &utf8Json);
    // Compact JSON under the same keys.
    QByteArray encode() const;

    friend bool operator==(const WebhookEnvelope &, const WebhookEnvelope &) = default;
};

} // namespace velquist
