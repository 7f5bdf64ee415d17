#include "mcp/replay_forwarder.h"

#include "mcp/mcp_tools.h"

#include <QCoroNetworkReply>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringDecoder>
#include <QUrl>

#include <algorithm>
#include <memory>

namespace velquist {

namespace {

// The reply and the session may still be inside their own signal emission
// when the awaiting coroutine resumes, so they are released on the event loop.
struct LaterDeleter
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

ReplayForwardResult failure(QString description)
{
    return ReplayForwardResult{-1, std::move(description), {}};
}

// RFC 9110 token: what a method or a header name may consist of.
bool isToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alphanumeric && !QByteArrayView("!#$%&'*+-.^_`|~").contains(c))
            return false;
    }
    return true;
}

// Headers that go out as stored, except those that would break the exchange:
// a name or value that could start a new header line or request; the stored
// message's own length and transfer coding, which no longer describe the body
// sent here (the network layer frames it); and the sender's Accept-Encoding,
// with which Qt hands back a compressed body undecoded, so a service that
// compresses would answer with a body the result can't show. Without it Qt
// asks for the codings it decodes itself.
bool isForwardable(const QByteArray &name, const QByteArray &value)
{
    if (!isToken(name) || value.contains('\r') || value.contains('\n') || value.contains('\0'))
        return false;
    for (const char *transportHeader : {"Content-Length", "Transfer-Encoding", "Accept-Encoding"}) {
        if (name.compare(transportHeader, Qt::CaseInsensitive) == 0)
            return false;
    }
    return true;
}

// The response body as text, or empty text when it is not valid UTF-8.
QString strictUtf8(const QByteArray &data)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(data);
    return decoder.hasError() ? QString() : text;
}

// Where a redirect answer points, when it is one to follow.
std::optional<QUrl> redirectTarget(const QNetworkReply &reply)
{
    static constexpr int kRedirects[] = {301, 302, 303, 307, 308};
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (std::find(std::begin(kRedirects), std::end(kRedirects), status) == std::end(kRedirects)
        || !reply.hasRawHeader("Location")) {
        return std::nullopt;
    }
    const QUrl next = reply.url().resolved(QUrl::fromEncoded(reply.rawHeader("Location")));
    const QString scheme = next.scheme().toLower();
    if (!next.isValid() || (scheme != u"http" && scheme != u"https") || next.host().isEmpty())
        return std::nullopt;
    return next;
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    const auto port = [](const QUrl &url) {
        return url.port(url.scheme().compare(u"https", Qt::CaseInsensitive) == 0 ? 443 : 80);
    };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && port(a) == port(b);
}

// The request for the next hop, built the way browsers and Apple's URL
// loading system build it: a 303, and a 301/302 after a POST, become a GET
// without a body. On another origin the stored credentials and "Host" stay
// behind, since they were meant for the first target.
void followRedirect(QNetworkRequest &request, QByteArray &verb, QByteArray &body, const QNetworkReply &reply,
                    const QUrl &next)
{
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if ((status == 303 && verb != "HEAD") || ((status == 301 || status == 302) && verb == "POST")) {
        verb = "GET";
        body.clear();
        for (const char *name : {"Content-Type", "Content-Encoding", "Content-Language", "Content-Location"})
            request.setRawHeader(name, QByteArray());
    }
    if (!sameOrigin(request.url(), next)) {
        for (const char *name : {"Authorization", "Cookie", "Proxy-Authorization", "Host"})
            request.setRawHeader(name, QByteArray());
    }
    request.setUrl(next);
}

ReplayForwardResult resultOf(QNetworkReply &reply)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return failure(reply.errorString());
    // Any status is a result; Qt reports 4xx and 5xx as errors but keeps the body.
    ReplayForwardResult result;
    result.status = status.toLongLong();
    result.body = strictUtf8(reply.readAll());
    for (const auto &[name, value] : reply.rawHeaderPairs())
        result.headers.insert(QString::fromUtf8(name), QString::fromUtf8(value));
    return result;
}

constexpr int kMaxRedirects = 16;

} // namespace

ReplayForwarder::ReplayForwarder(std::chrono::milliseconds exchangeLimit) : m_exchangeLimit(exchangeLimit) {}

QCoro::Task<ReplayForwardResult> ReplayForwarder::forward(QString method, HeaderMap headers, QString body,
                                                          QString target) const
{
    if (!mcp::isParsableUrl(target))
        co_return failure(QStringLiteral("Invalid URL: ") + target);
    const QUrl url(target, QUrl::StrictMode);
    QByteArray verb = method.toUtf8();
    if (!isToken(verb))
        co_return failure(QStringLiteral("Invalid HTTP method: ") + method);

    std::unique_ptr<QNetworkAccessManager, LaterDeleter> session(new QNetworkAccessManager);
    const QString scheme = url.scheme().toLower();
    if (scheme != u"http" && scheme != u"https" && session->supportedSchemes().contains(scheme)) {
        // file:, data: and the like would be answered locally, never over HTTP.
        co_return failure(QStringLiteral("Not an HTTP response"));
    }

    QNetworkRequest request(url);
    // Redirects are followed below, not by Qt: Qt 6.4 may send a request
    // twice when a 307/308 arrives before it has marked the upload done.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (auto header = headers.cbegin(); header != headers.cend(); ++header) {
        const QByteArray name = header.key().toUtf8();
        const QByteArray value = header.value().toUtf8();
        // Setting replaces a value held under the same name in any letter case.
        if (isForwardable(name, value))
            request.setRawHeader(name, value);
    }
    request.setRawHeader("X-Forwarded-By", "Velquist-MCP");

    QByteArray payload = body.toUtf8();
    const QDeadlineTimer deadline(m_exchangeLimit, Qt::PreciseTimer);
    for (int redirects = 0;; ++redirects) {
        // A custom verb always waits for a response body, which a HEAD never gets.
        std::unique_ptr<QNetworkReply, LaterDeleter> reply(
            verb == "HEAD" ? session->head(request) : session->sendCustomRequest(request, verb, payload));
        const auto left = std::chrono::milliseconds(deadline.remainingTime());
        if (left <= std::chrono::milliseconds::zero() || !co_await qCoro(reply.get()).waitForFinished(left)) {
            reply->abort();
            co_return failure(QStringLiteral("The request timed out."));
        }
        const std::optional<QUrl> next = redirectTarget(*reply);
        if (!next)
            co_return resultOf(*reply);
        if (redirects == kMaxRedirects)
            co_return failure(QStringLiteral("Too many HTTP redirects."));
        followRedirect(request, verb, payload, *reply, *next);
    }
}

} // namespace velquist
