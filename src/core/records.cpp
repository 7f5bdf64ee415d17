// SPDX-License-Identifier: MIT
#include "core/records.h"

#include "core/json_reader.h"
#include "core/same_text.h"
#include "core/text_encoding.h"

#include <array>
#include <cstring>

namespace velquist {

using ::qHash;

namespace {

// NFC normalisation before hashing makes texts that sameText calls equal also hash equal, which a
// hash container needs, since the operators below compare text through sameText.
size_t hashText(const QString &text, size_t seed)
{
    return qHash(text.normalized(QString::NormalizationForm_C), seed);
}

size_t hashText(const std::optional<QString> &text, size_t seed)
{
    // An absent text feeds -1 into the chain rather than leaving the seed as it was, so absence
    // still changes every later step.
    return text ? hashText(*text, seed) : qHash(-1, seed);
}

size_t hashOptional(const std::optional<qint64> &value, size_t seed)
{
    // The absent case hashes -1 under an altered seed, so an absent number and a present -1 go
    // into the chain differently.
    return value ? qHash(*value, seed) : qHash(-1, seed ^ 0x9e3779b9u);
}

size_t hashDate(const QDateTime &date, size_t seed)
{
    // Valid dates hash by their instant in milliseconds, so the same instant given in two time
    // zones hashes alike; an invalid date leaves the seed unchanged.
    return date.isValid() ? qHash(date.toMSecsSinceEpoch(), seed) : seed;
}

} // namespace

// Text fields compare through sameText, so normalisation differences don't count; all other fields
// compare exactly. A field added here must also be added to qHash(WebhookApp) below, with text
// through hashText, or equal apps could hash differently.
bool operator==(const WebhookApp &a, const WebhookApp &b)
{
    return a.id == b.id && sameText(a.name, b.name) && sameText(a.slug, b.slug) && a.appType == b.appType
        && sameText(a.relayId, b.relayId) && sameText(a.relayUrl, b.relayUrl) && sameText(a.baseRelayId, b.baseRelayId)
        && sameText(a.localUrl, b.localUrl) && a.isListening == b.isListening
        && a.isForwardingEnabled == b.isForwardingEnabled && a.cloudStatus == b.cloudStatus
        && a.createdAt == b.createdAt;
}

// Headers compare as their stored JSON text, not as parsed maps. This must cover the same eleven
// fields as qHash(Payload).
bool operator==(const Payload &a, const Payload &b)
{
    return a.id == b.id && a.appId == b.appId && sameText(a.method, b.method) && sameText(a.headers, b.headers)
        && sameText(a.body, b.body) && sameText(a.eventType, b.eventType) && a.receivedAt == b.receivedAt
        && a.forwardStatus == b.forwardStatus && sameText(a.forwardResponseBody, b.forwardResponseBody)
        && sameText(a.forwardResponseHeaders, b.forwardResponseHeaders) && a.parentId == b.parentId;
}

// Each step's result is the next step's seed, so every field affects the result and the order of
// steps is part of the hash.
size_t qHash(const WebhookApp &app, size_t seed) noexcept
{
    seed = hashOptional(app.id, seed);
    seed = hashText(app.name, seed);
    seed = hashText(app.slug, seed);
    // Enums are hashed through their int value.
    seed = qHash(static_cast<int>(app.appType), seed);
    seed = hashText(app.relayId, seed);
    seed = hashText(app.relayUrl, seed);
    seed = hashText(app.baseRelayId, seed);
    seed = hashText(app.localUrl, seed);
    seed = qHash(app.isListening, seed);
    seed = qHash(app.isForwardingEnabled, seed);
    seed = qHash(static_cast<int>(app.cloudStatus), seed);
    return hashDate(app.createdAt, seed);
}

size_t qHash(const Payload &payload, size_t seed) noexcept
{
    seed = hashOptional(payload.id, seed);
    seed = qHash(payload.appId, seed);
    seed = hashText(payload.method, seed);
    seed = hashText(payload.headers, seed);
    seed = hashText(payload.body, seed);
    seed = hashText(payload.eventType, seed);
    seed = hashDate(payload.receivedAt, seed);
    seed = hashOptional(payload.forwardStatus, seed);
    seed = hashText(payload.forwardResponseBody, seed);
    seed = hashText(payload.forwardResponseHeaders, seed);
    return hashOptional(payload.parentId, seed);
}

// The inverse readers below accept exactly these words.
QString storedText(WebhookApp::AppType type)
{
    switch (type) {
    case WebhookApp::AppType::outgoing:
        return QStringLiteral("outgoing");
    case WebhookApp::AppType::incoming:
        return QStringLiteral("incoming");
    }
    // Every enumerator returns inside the switch, so only a value outside the enum reaches this
    // point.
    Q_UNREACHABLE();
}

QString storedText(WebhookApp::CloudStatus status)
{
    switch (status) {
    case WebhookApp::CloudStatus::pending:
        return QStringLiteral("pending");
    case WebhookApp::CloudStatus::registered:
        return QStringLiteral("registered");
    case WebhookApp::CloudStatus::failed:
        return QStringLiteral("failed");
    }
    Q_UNREACHABLE();
}

// The match is exact and case-sensitive; any other text, the empty text included, gives no value.
std::optional<WebhookApp::AppType> appTypeFromStoredText(QStringView text)
{
    if (text == u"outgoing")
        return WebhookApp::AppType::outgoing;
    if (text == u"incoming")
        return WebhookApp::AppType::incoming;
    return std::nullopt;
}

std::optional<WebhookApp::CloudStatus> cloudStatusFromStoredText(QStringView text)
{
    if (text == u"pending")
        return WebhookApp::CloudStatus::pending;
    if (text == u"registered")
        return WebhookApp::CloudStatus::registered;
    if (text == u"failed")
        return WebhookApp::CloudStatus::failed;
    return std::nullopt;
}

namespace {

// Header names are matched without regard to case by lower-casing every key into a new hash. If
// two keys differ only in case, only one of them survives. The order of eventHeaders is the
// priority, and a found value is returned untrimmed.
std::optional<QString> eventTypeFromHeaders(const HeaderMap &headers)
{
    static constexpr std::array<QStringView, 5> eventHeaders{u"x-github-event", u"x-shopify-topic", u"x-event-type",
                                                             u"x-webhook-event", u"ce-type"};
    if (headers.isEmpty())
        return std::nullopt;
    QHash<QString, QString> folded;
    folded.reserve(headers.size());
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        folded.insert(it.key().toLower(), it.value());
    for (const QStringView name : eventHeaders) {
        const auto found = folded.constFind(name.toString());
        // An empty header value counts as absent, and the search goes on with the next name.
        if (found != folded.cend() && !found->isEmpty())
            return *found;
    }
    return std::nullopt;
}

std::optional<QString> eventTypeFromBody(QByteArrayView utf8Body)
{
    static constexpr std::array<QByteArrayView, 6> bodyKeys{"type",   "event_type", "event",
                                                            "action", "topic",      "eventType"};

    // Only an object can name the event; skip the scan for anything else.
    // A byte order mark may come first, as a standard reader allows.
    qsizetype start = utf8Body.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    // strchr also finds the string's terminator, so without the extra test a NUL byte would be
    // skipped as if it were whitespace.
    while (start < utf8Body.size() && std::strchr(" \t\r\n", utf8Body[start]) && utf8Body[start] != '\0')
        ++start;
    // For example, "  [1]" or an empty body ends the search here.
    if (start >= utf8Body.size() || utf8Body[start] != '{')
        return std::nullopt;

    // The last member of a name counts, and names it only when it is a
    // non-empty string. A large body is scanned, not turned into a tree.
    std::array<std::optional<QByteArray>, bodyKeys.size()> named;
    const bool isJson = json::scanMembers(utf8Body, [&](QByteArrayView key, std::optional<QByteArrayView> string) {
        for (size_t i = 0; i < bodyKeys.size(); ++i) {
            if (key == bodyKeys[i]) {
                // An empty or absent string clears an earlier entry for the same key.
                named[i] = string && !string->isEmpty() ? std::optional(string->toByteArray()) : std::nullopt;
                return;
            }
        }
    });
    // When the scan reports invalid JSON, keys already seen are discarded too.
    if (!isJson)
        return std::nullopt;
    // The priority follows bodyKeys, not the order in the body: {"event":"push","type":"ping"}
    // gives "ping".
    for (const std::optional<QByteArray> &value : named) {
        if (value)
            return textFromUtf8(*value);
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> Payload::detectEventType(const HeaderMap &headers, const QString &body)
{
    // A header match skips the body entirely.
    if (auto fromHeaders = eventTypeFromHeaders(headers))
        return fromHeaders;
    // The text is converted to UTF-8 so that both overloads share the byte scanner.
    return eventTypeFromBody(body.toUtf8());
}

std::optional<QString> Payload::detectEventType(const HeaderMap &headers, QByteArrayView utf8Body)
{
    if (auto fromHeaders = eventTypeFromHeaders(headers))
        return fromHeaders;
    return eventTypeFromBody(utf8Body);
}

} // namespace velquist
