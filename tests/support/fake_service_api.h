// SPDX-License-Identifier: MIT
#pragma once

#include "local_http_service.h"

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>

namespace velquist::testing {

// An answer of the service: a CannedResponse with a builder for its delay.
struct ServiceAnswer : CannedResponse
{
    // The same answer, sent `delay` after the request is complete.
    ServiceAnswer withDelay(std::chrono::milliseconds delay) const
    {
        ServiceAnswer answer = *this;
        answer.delay = delay;
        return answer;
    }
};

// One registration request as the service saw it.
struct RegistrationRequest
{
    QByteArray method; // "POST"
    QByteArray target; // path and query, e.g. "/api/register-app"
    QByteArray contentType; // the "Content-Type" header
    QByteArray authorization; // the "Authorization" header, e.g. "Bearer <token>"
    QByteArray body; // the body bytes as sent
    QJsonObject json; // the body read as a JSON object (empty when it isn't one)

    QString baseRelayId() const { return json.value(QLatin1String("base_relay_id")).toString(); }
    QString appSlug() const { return json.value(QLatin1String("app_slug")).toString(); }
    QString appType() const { return json.value(QLatin1String("app_type")).toString(); }
};

// The relay service's API: a real HTTP server on 127.0.0.1 (an ephemeral
// port, its own thread) that answers every request the way the test chooses
// and records it. By default it registers every app:
//     201 {"relay_id": "relay-<app_slug>", "relay_url": "https://hooks.velquist.invalid/<app_slug>"}
//
//     FakeServiceAPI api;
//     qputenv("VELQUIST_API_BASE_URL", api.baseURL("/v1/").toEncoded());
//     api.answerAll(FakeServiceAPI::failure(500, "down"));
//     ... registration runs ...
//     QVERIFY(api.waitForRegistrations(1));
//     QCOMPARE(api.registrations().first().appSlug(), "shop");
//
// Every member is safe to call from any thread.
class FakeServiceAPI
{
public:
    // Decides the answer per request; runs on the service's thread.
    using Handler = std::function<CannedResponse(const RegistrationRequest &)>;

    FakeServiceAPI();
    FakeServiceAPI(const FakeServiceAPI &) = delete;

    // http://127.0.0.1:<port><path>; pass a path to make a base URL with one.
    QUrl baseURL(const QString &path = QString()) const;

    // The relay id and URL the default answer gives for a slug.
    static QString relayIdFor(const QString &slug);
    static QString relayUrlFor(const QString &slug);

    // A successful answer carrying `relayId` and `relayUrl`.
    static ServiceAnswer success(const QString &relayId, const QString &relayUrl, int status = 201);
    // Any other answer: a status with a body of bytes (so it need not be UTF-8).
    static ServiceAnswer failure(int status, const QByteArray &body = {}, const QByteArray &contentType = "text/plain");

    // Gives this answer to every following request.
    void answerAll(const CannedResponse &response);
    // Chooses the answer per request.
    void setHandler(Handler handler);
    // Back to the default answer.
    void answerWithDefault();

    QList<RegistrationRequest> registrations() const;
    int registrationCount() const;
    // Runs the calling thread's event loop until `count` requests have come
    // or `timeout` passes; true when they came.
    bool waitForRegistrations(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    void clear();

    // The HTTP server underneath, for what the calls above don't cover.
    LocalHttpService &http() { return m_http; }

private:
    static RegistrationRequest registrationFrom(const RecordedRequest &request);

    LocalHttpService m_http;
};

} // namespace velquist::testing
