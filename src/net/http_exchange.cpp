// SPDX-License-Identifier: MIT
#include "net/http_exchange.h"

#include "core/text_encoding.h"
#include "net/later_deleter.h"
#include "net/net_log.h"

#include <QCoroNetworkReply>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <optional>

namespace velquist::net {

namespace {

// RFC 9110 token: what a method or a header name may consist of. Anything
// else could end the request line or a header line early and smuggle in
// text the sender chose.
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

// A stored header goes out unless it would break the exchange: a name or
// value that could start another line, and the stored message's own length
// and transfer coding, which no longer describe the body sent here (a stored
// "Transfer-Encoding: chunked" would make the service wait for chunks that
// never come). A stored Accept-Encoding goes out as it is: the answer is then
// kept as the service sent it, compressed or not.
bool isForwardable(const QByteArray &name, const QByteArray &value)
{
    if (!isToken(name) || value.contains('\r') || value.contains('\n') || value.contains('\0'))
        return false;
    for (const char *transportHeader : {"Content-Length", "Transfer-Encoding"}) {
        if (name.compare(transportHeader, Qt::CaseInsensitive) == 0)
            return false;
    }
    return true;
}

// The body of a reply as it arrives, bounded by kMaxResponseBytes: reading
// stops (the reply is aborted) once the bound is passed.
class BodyReader
{
public:
    explicit BodyReader(QNetworkReply &reply) : m_reply(reply)
    {
        m_connection = QObject::connect(&reply, &QNetworkReply::readyRead, &reply, [this] { read(); });
    }
    ~BodyReader() { QObject::disconnect(m_connection); }
    BodyReader(const BodyReader &) = delete;

    bool isOversized() const { return m_oversized; }

    // Everything read; call once the reply has finished.
    QByteArray take()
    {
        read();
        return m_oversized ? withoutCutSequence(std::move(m_body)) : std::move(m_body);
    }

private:
    void read()
    {
        if (m_oversized)
            return;
        // read(n) reserves n bytes up front, so ask only for what is there.
        m_body += m_reply.read(std::min(m_reply.bytesAvailable(), kMaxResponseBytes + 1 - m_body.size()));
        if (m_body.size() > kMaxResponseBytes) {
            m_oversized = true;
            m_body.truncate(kMaxResponseBytes);
            qCDebug(lcNet) << "response from" << m_reply.url() << "cut at" << kMaxResponseBytes << "bytes";
            m_reply.abort();
        }
    }

    QNetworkReply &m_reply;
    QMetaObject::Connection m_connection;
    QByteArray m_body;
    bool m_oversized = false;
};

Response responseOf(QNetworkReply &reply, BodyReader &body)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const bool oversized = body.isOversized();
    Response response;
    response.body = body.take();
    if (!oversized) {
        response.error = reply.error();
        response.errorString = reply.errorString();
    }
    if (status.isValid()) {
        response.statusCode = status.toInt();
        response.headers = reply.rawHeaderPairs();
    }
    return response;
}

QNetworkReply *send(QNetworkAccessManager &manager, const OutgoingRequest &outgoing)
{
    // Qt's custom verbs always expect a response body, so a HEAD sent as one
    // would wait for bytes that never come; head() knows better.
    return outgoing.verb == "HEAD" ? manager.head(outgoing.request)
                                   : manager.sendCustomRequest(outgoing.request, outgoing.verb, outgoing.body);
}

// Waits for the reply to finish, aborting it once the deadline passes; true
// when it finished in time.
QCoro::Task<bool> finishesBefore(QNetworkReply &reply, QDeadlineTimer deadline)
{
    // A child of the reply, so it outlives the timeout signal that may resume
    // this coroutine; precise, as a coarse timer may run 5 % over the bound.
    auto *limit = new QTimer(&reply);
    limit->setSingleShot(true);
    limit->setTimerType(Qt::PreciseTimer);
    bool expired = false;
    QObject::connect(limit, &QTimer::timeout, &reply, [&expired, &reply] {
        expired = true;
        reply.abort(); // finishes the reply at once
    });
    limit->start(std::max(std::chrono::milliseconds::zero(),
                          std::chrono::ceil<std::chrono::milliseconds>(deadline.remainingTimeAsDuration())));
    co_await &reply;
    limit->stop();
    co_return !expired;
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    const auto port = [](const QUrl &url) {
        return url.port(url.scheme().compare(u"https", Qt::CaseInsensitive) == 0 ? 443 : 80);
    };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && port(a) == port(b);
}

} // namespace

bool isParsableUrl(const QString &text)
{
    return !text.isEmpty() && QUrl(text, QUrl::StrictMode).isValid();
}

QByteArray hostField(const QUrl &url)
{
    const QString host = url.host(QUrl::FullyEncoded);
    return (host.contains(u':') ? u'[' + host + u']' : host).toUtf8();
}

QStringList locallyAnsweredSchemes(const QNetworkAccessManager &manager)
{
    QStringList schemes = manager.supportedSchemes();
    schemes.removeIf([](const QString &scheme) { return scheme == u"http" || scheme == u"https"; });
    return schemes;
}

QStringList locallyAnsweredSchemes()
{
    static const QStringList schemes = locallyAnsweredSchemes(QNetworkAccessManager());
    return schemes;
}

std::variant<OutgoingRequest, ForwardResult> outgoingRequest(const QString &method, const QString &target,
                                                             const QString &body, const QStringList &localSchemes)
{
    return outgoingRequest(method, target, body.toUtf8(), localSchemes);
}

std::variant<OutgoingRequest, ForwardResult> outgoingRequest(const QString &method, const QString &target,
                                                             QByteArray body, const QStringList &localSchemes)
{
    if (!isParsableUrl(target))
        return failure(QStringLiteral("Invalid URL: ") + target);
    const QUrl url(target, QUrl::StrictMode);
    QByteArray verb = method.toUtf8();
    if (!isToken(verb))
        return failure(QStringLiteral("Invalid HTTP method: ") + method);
    if (localSchemes.contains(url.scheme(), Qt::CaseInsensitive))
        return failure(QStringLiteral("Not an HTTP response"));
    return OutgoingRequest{QNetworkRequest(url), std::move(verb), std::move(body)};
}

QList<QPair<QByteArray, QByteArray>> forwardableHeaders(const HeaderMap &headers)
{
    QList<QPair<QByteArray, QByteArray>> forwardable;
    forwardable.reserve(headers.size());
    for (auto header = headers.cbegin(); header != headers.cend(); ++header) {
        QByteArray name = header.key().toUtf8();
        QByteArray value = header.value().toUtf8();
        if (isForwardable(name, value))
            forwardable.append({std::move(name), std::move(value)});
    }
    return forwardable;
}

ForwardResult failure(QString description)
{
    return ForwardResult{-1, std::move(description), {}};
}

QByteArray withoutCutSequence(QByteArray bytes)
{
    qsizetype lead = bytes.size();
    // A sequence is at most four bytes: look back over three continuations.
    for (int back = 1; back <= 4 && back <= bytes.size(); ++back) {
        const auto byte = static_cast<unsigned char>(bytes.at(bytes.size() - back));
        if ((byte & 0xC0) == 0x80)
            continue; // continuation byte
        const int length = byte < 0x80 ? 1 : (byte & 0xE0) == 0xC0 ? 2 : (byte & 0xF0) == 0xE0 ? 3 : 4;
        if (back < length)
            lead = bytes.size() - back;
        break;
    }
    bytes.truncate(lead);
    return bytes;
}

std::optional<QUrl> redirectTarget(int status, const QByteArray &location, const QUrl &from)
{
    static constexpr int kRedirects[] = {301, 302, 303, 307, 308};
    if (std::find(std::begin(kRedirects), std::end(kRedirects), status) == std::end(kRedirects) || location.isNull())
        return std::nullopt;
    const QUrl next = from.resolved(QUrl::fromEncoded(location));
    const QString scheme = next.scheme().toLower();
    if (!next.isValid() || (scheme != u"http" && scheme != u"https") || next.host().isEmpty())
        return std::nullopt;
    return next;
}

void followRedirect(OutgoingRequest &outgoing, int status, const QUrl &next, HostOnRedirect host)
{
    const bool toGet = (status == 303 && outgoing.verb != "HEAD")
        || ((status == 301 || status == 302) && outgoing.verb.compare("POST", Qt::CaseInsensitive) == 0);
    if (toGet) {
        outgoing.verb = "GET";
        outgoing.body.clear();
        for (const char *name : {"Content-Type", "Content-Encoding", "Content-Language", "Content-Location"})
            outgoing.request.setRawHeader(name, QByteArray());
    }
    if (!sameOrigin(outgoing.request.url(), next)) {
        for (const char *name : {"Authorization", "Cookie", "Proxy-Authorization"})
            outgoing.request.setRawHeader(name, QByteArray());
        if (host == HostOnRedirect::keptWithinOrigin)
            outgoing.request.setRawHeader("Host", QByteArray());
    }
    outgoing.request.setUrl(next);
    if (host == HostOnRedirect::hopHost)
        outgoing.request.setRawHeader("Host", hostField(next));
}

QByteArray Response::header(QByteArrayView name) const
{
    for (const auto &[field, value] : headers) {
        if (QByteArrayView(field).compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return QByteArray();
}

Response Response::failure(QNetworkReply::NetworkError error, QString errorString)
{
    Response response;
    response.error = error;
    response.errorString = std::move(errorString);
    return response;
}

ForwardResult forwardResult(const Response &response)
{
    if (!response.statusCode)
        return failure(response.errorString);

    // Any status is a result; Qt reports 4xx/5xx as errors but keeps the body.
    ForwardResult result;
    result.statusCode = *response.statusCode;
    result.responseBody = decodeStrictUtf8(response.body, ByteOrderMark::keep).value_or(QString());
    // A later name differing only in case is what "later wins" decides here.
    for (const auto &[name, value] : response.headers) {
        const auto textName = decodeStrictUtf8(name, ByteOrderMark::keep);
        const auto textValue = decodeStrictUtf8(value, ByteOrderMark::keep);
        if (textName && textValue)
            result.responseHeaders.insert(*textName, *textValue);
    }
    return result;
}

QCoro::Task<Response> exchange(QNetworkAccessManager &manager, OutgoingRequest outgoing,
                               std::chrono::milliseconds limit, HostOnRedirect host)
{
    const QDeadlineTimer deadline(limit, Qt::PreciseTimer);
    // Redirects are followed here, not by Qt: Qt 6.4 re-sends the original
    // request on a 307/308 answered before it has marked its upload done,
    // so the service would get the request twice.
    outgoing.request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (int redirects = 0;; ++redirects) {
        const std::unique_ptr<QNetworkReply, LaterDeleter> reply(send(manager, outgoing));
        BodyReader body(*reply);
        if (!co_await finishesBefore(*reply, deadline)) {
            qCDebug(lcNet) << outgoing.verb << reply->url() << "timed out";
            co_return Response::failure(QNetworkReply::TimeoutError, QStringLiteral("The request timed out."));
        }
        // Aborted by the manager's owner going away: neither a result nor a
        // redirect to follow on a manager about to be deleted.
        if (reply->error() == QNetworkReply::OperationCanceledError && !body.isOversized())
            co_return Response::failure(reply->error(), reply->errorString());
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const std::optional<QUrl> next = redirectTarget(
            status, reply->hasRawHeader("Location") ? reply->rawHeader("Location") : QByteArray(), reply->url());
        if (!next)
            co_return responseOf(*reply, body);
        if (redirects == kMaxRedirects)
            co_return Response::failure(QNetworkReply::TooManyRedirectsError,
                                        QStringLiteral("Too many HTTP redirects."));
        qCDebug(lcNet) << outgoing.verb << reply->url() << "redirected to" << *next;
        followRedirect(outgoing, status, *next, host);
    }
}

} // namespace velquist::net
