// SPDX-License-Identifier: MIT
#pragma once

#include "core/header_json.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QString>

#include <optional>

namespace velquist {

// One capture target: a row of table "app".
struct WebhookApp
{
    enum class AppType { outgoing, incoming };
    enum class CloudStatus { pending, registered, failed };

    std::optional<qint64> id;
    QString name;
    QString slug;
    AppType appType = AppType::incoming;
    std::optional<QString> relayId;
    std::optional<QString> relayUrl;
    QString baseRelayId;
    std::optional<QString> localUrl;
    bool isListening = true;
    bool isForwardingEnabled = false;
    CloudStatus cloudStatus = CloudStatus::pending;
    QDateTime createdAt;

    friend bool operator==(const WebhookApp &a, const WebhookApp &b);
};

// One captured request or replay: a row of table "payload".
struct Payload
{
    std::optional<qint64> id;
    qint64 appId = 0;
    QString method;
    QString headers;
    QString body;
    std::optional<QString> eventType;
    QDateTime receivedAt;
    std::optional<qint64> forwardStatus;
    std::optional<QString> forwardResponseBody;
    std::optional<QString> forwardResponseHeaders;
    std::optional<qint64> parentId;

    HeaderMap parsedHeaders() const { return decodeHeaderJSON(headers); }
    HeaderMap parsedForwardResponseHeaders() const
    {
        return forwardResponseHeaders ? decodeHeaderJSON(*forwardResponseHeaders) : HeaderMap{};
    }

    // The event type of a request: well-known event headers first, then the
    // top-level fields of a JSON object body. A body given as bytes must be
    // valid UTF-8.
    static std::optional<QString> detectEventType(const HeaderMap &headers, const QString &body);
    static std::optional<QString> detectEventType(const HeaderMap &headers, QByteArrayView utf8Body);
    static std::optional<QString> detectEventType(const HeaderMap &headers, const QByteArray &utf8Body)
    {
        return detectEventType(headers, QByteArrayView(utf8Body));
    }

    friend bool operator==(const Payload &a, const Payload &b);
};

QString storedText(WebhookApp::AppType type);
QString storedText(WebhookApp::CloudStatus status);
std::optional<WebhookApp::AppType> appTypeFromStoredText(QStringView text);
std::optional<WebhookApp::CloudStatus> cloudStatusFromStoredText(QStringView text);

size_t qHash(const WebhookApp &app, size_t seed = 0) noexcept;
size_t qHash(const Payload &payload, size_t seed = 0) noexcept;

} // namespace velquist
