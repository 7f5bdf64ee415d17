// SPDX-License-Identifier: MIT
#include "fake_service_api.h"

#include <QJsonDocument>

namespace velquist::testing {

FakeServiceAPI::FakeServiceAPI()
{
    // Tests that configure nothing get a success answer for every slug.
    answerWithDefault();
}

QUrl FakeServiceAPI::baseURL(const QString &path) const
{
    // It takes the fake server's URL and replaces only the path: baseURL("/v1") keeps its scheme,
    // host and port with path "/v1".
    QUrl url = m_http.url(QStringLiteral("/"));
    url.setPath(path);
    return url;
}

QString FakeServiceAPI::relayIdFor(const QString &slug)
{
    return QStringLiteral("relay-") + slug;
}

QString FakeServiceAPI::relayUrlFor(const QString &slug)
{
    return QStringLiteral("https://hooks.velquist.invalid/") + slug;
}

ServiceAnswer FakeServiceAPI::success(const QString &relayId, const QString &relayUrl, int status)
{
    const QJsonObject object{{QStringLiteral("relay_id"), relayId}, {QStringLiteral("relay_url"), relayUrl}};
    ServiceAnswer response;
    response.status = status;
    response.headers = {{"Content-Type", "application/json"}};
    response.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return response;
}

ServiceAnswer FakeServiceAPI::failure(int status, const QByteArray &body, const QByteArray &contentType)
{
    ServiceAnswer response;
    response.status = status;
    // Content-Type is set only when both a type and a body are given, so an empty failure carries
    // no header.
    if (!contentType.isEmpty() && !body.isEmpty())
        response.headers = {{"Content-Type", contentType}};
    response.body = body;
    return response;
}

void FakeServiceAPI::answerAll(const CannedResponse &response)
{
    m_http.setResponse(response);
}

void FakeServiceAPI::setHandler(Handler handler)
{
    // The handler is moved into the lambda, and each recorded request is parsed into a
    // RegistrationRequest before the test's handler sees it.
    m_http.setHandler(
        [handler = std::move(handler)](const RecordedRequest &request) { return handler(registrationFrom(request)); });
}

void FakeServiceAPI::answerWithDefault()
{
    setHandler([](const RegistrationRequest &request) {
        return success(relayIdFor(request.appSlug()), relayUrlFor(request.appSlug()));
    });
}

QList<RegistrationRequest> FakeServiceAPI::registrations() const
{
    QList<RegistrationRequest> out;
    // Every call re-parses all recorded requests, including those that carried no JSON.
    for (const RecordedRequest &request : m_http.requests())
        out.append(registrationFrom(request));
    return out;
}

int FakeServiceAPI::registrationCount() const
{
    return m_http.requestCount();
}

bool FakeServiceAPI::waitForRegistrations(int count, std::chrono::milliseconds timeout) const
{
    return m_http.waitForRequests(count, timeout);
}

void FakeServiceAPI::clear()
{
    m_http.clearRequests();
}

RegistrationRequest FakeServiceAPI::registrationFrom(const RecordedRequest &request)
{
    RegistrationRequest out;
    out.method = request.method;
    out.target = request.target;
    out.contentType = request.header("Content-Type");
    out.authorization = request.header("Authorization");
    out.body = request.body;
    const QJsonDocument document = QJsonDocument::fromJson(request.body);
    // json stays empty when the body is not a JSON object, for example an array, invalid text or
    // no body at all.
    if (document.isObject())
        out.json = document.object();
    return out;
}

} // namespace velquist::testing
