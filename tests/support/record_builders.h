// SPDX-License-Identifier: MIT
#pragma once

// Records for tests: every required field set, the rest as a test asks.
//
//   const qint64 shop = db.insertApp(AppBuilder("shop").localUrl("http://127.0.0.1:3000/hooks"));
//   db.insertPayload(PayloadBuilder(shop, utc("2025-03-01 10:00:00")).body("{}").forwardStatus(404));

#include "core/records.h"
#include "core/stored_date.h"

#include <QDateTime>
#include <QTest>

#include <optional>

namespace velquist::testing {

// Every field is read in UTC; e.g. utc(2026, 1, 1, 8, 5) is 08:05:00.000 on 1 January 2026.
inline QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// A date in a stored text form, such as "2025-03-01 10:00:00.500".
inline QDateTime utc(const char *stored)
{
    // Parsed with the same readStoredDate the stored text forms use; a string it rejects ends the
    // run through qFatal instead of yielding an invalid date.
    const std::optional<QDateTime> date = readStoredDate(QString::fromLatin1(stored));
    if (!date)
        qFatal("not a stored date: %s", stored);
    return *date;
}

// An incoming app named "App <slug>", created 2025-01-01, listening, not
// forwarding, without a local URL and not registered.
class AppBuilder
{
public:
    // Sets only these five fields; every other field keeps the value a default-constructed
    // WebhookApp has.
    explicit AppBuilder(const QString &slug)
    {
        m_app.name = QStringLiteral("App ") + slug;
        m_app.slug = slug;
        m_app.appType = WebhookApp::AppType::incoming;
        m_app.baseRelayId = QStringLiteral("base");
        m_app.createdAt = utc(2025, 1, 1);
    }

    // Each setter writes straight into m_app and returns *this for chaining, so a later call to
    // the same setter replaces the earlier value.
    AppBuilder &name(const QString &name) { return set(&WebhookApp::name, name); }
    AppBuilder &type(WebhookApp::AppType type) { return set(&WebhookApp::appType, type); }
    AppBuilder &outgoing() { return type(WebhookApp::AppType::outgoing); }
    AppBuilder &baseRelayId(const QString &id) { return set(&WebhookApp::baseRelayId, id); }
    AppBuilder &localUrl(std::optional<QString> url) { return set(&WebhookApp::localUrl, std::move(url)); }
    AppBuilder &forwarding(bool on) { return set(&WebhookApp::isForwardingEnabled, on); }
    AppBuilder &listening(bool on) { return set(&WebhookApp::isListening, on); }
    AppBuilder &cloudStatus(WebhookApp::CloudStatus status) { return set(&WebhookApp::cloudStatus, status); }
    // Sets the relay id, the relay URL and the registered status in a single call.
    AppBuilder &registered(const QString &relayId, const QString &relayUrl)
    {
        m_app.relayId = relayId;
        m_app.relayUrl = relayUrl;
        return cloudStatus(WebhookApp::CloudStatus::registered);
    }
    AppBuilder &createdAt(const QDateTime &date) { return set(&WebhookApp::createdAt, date); }

    // The implicit conversion lets a builder go wherever a WebhookApp is expected, as in
    // db.insertApp(AppBuilder("shop")); build() returns the same copy explicitly.
    operator WebhookApp() const { return m_app; }
    WebhookApp build() const { return m_app; }

private:
    // A generic setter through a pointer to member: T is the field's type, and `value` is
    // forwarded, so temporaries such as a std::optional<QString> are moved in.
    template<typename T, typename V>
    AppBuilder &set(T WebhookApp::*field, V &&value)
    {
        m_app.*field = std::forward<V>(value);
        return *this;
    }

    WebhookApp m_app;
};

// An app created at 08:<minute> on 2026-01-01, so `minute` orders a list;
// registered as relay "r-<slug>" when `registered`.
inline AppBuilder listedApp(const QString &name, const QString &slug, int minute, bool registered = true)
{
    // E.g. listedApp("Shop", "shop", 5) gives an app named "Shop", created 2026-01-01 08:05, with
    // relay id "r-shop" and a relay URL that ends in the slug.
    AppBuilder app(slug);
    // name() replaces the "App <slug>" name the constructor set.
    app.name(name).createdAt(utc(2026, 1, 1, 8, minute));
    if (registered)
        app.registered(QStringLiteral("r-") + slug, QStringLiteral("https://relay.invalid/") + slug);
    return app;
}

// A captured POST with a JSON content type, the body "{}", no event type,
// never forwarded and no parent.
class PayloadBuilder
{
public:
    PayloadBuilder(qint64 appId, const QDateTime &receivedAt)
    {
        m_payload.appId = appId;
        m_payload.method = QStringLiteral("POST");
        // The headers are kept as JSON text, with the slash escaped, rather than as a map.
        m_payload.headers = QStringLiteral(R"({"Content-Type":"application\/json"})");
        m_payload.body = QStringLiteral("{}");
        m_payload.receivedAt = receivedAt;
    }

    PayloadBuilder &method(const QString &method) { return set(&Payload::method, method); }
    PayloadBuilder &headers(const QString &json) { return set(&Payload::headers, json); }
    PayloadBuilder &body(const QString &body) { return set(&Payload::body, body); }
    PayloadBuilder &eventType(std::optional<QString> type) { return set(&Payload::eventType, std::move(type)); }
    // Passing std::nullopt clears the status again, as in a payload that was never forwarded.
    PayloadBuilder &forwardStatus(std::optional<qint64> status) { return set(&Payload::forwardStatus, status); }
    // Sets body and headers together, so a call that gives only a body also resets any headers set
    // earlier to nullopt.
    PayloadBuilder &forwardResponse(std::optional<QString> body, std::optional<QString> headers = std::nullopt)
    {
        m_payload.forwardResponseBody = std::move(body);
        m_payload.forwardResponseHeaders = std::move(headers);
        return *this;
    }
    PayloadBuilder &parentId(std::optional<qint64> id) { return set(&Payload::parentId, id); }

    operator Payload() const { return m_payload; }
    Payload build() const { return m_payload; }

private:
    // Works like AppBuilder::set, but on the Payload fields.
    template<typename T, typename V>
    PayloadBuilder &set(T Payload::*field, V &&value)
    {
        m_payload.*field = std::forward<V>(value);
        return *this;
    }

    Payload m_payload;
};

} // namespace velquist::testing
