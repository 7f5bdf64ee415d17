#include "mcp/replay_forwarder.h"

#include "mcp/mcp_tools.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringDecoder>
#include <QUrl>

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

// Headers that go out as stored, except those that would break the request's
// framing on the wire: a name or value that could start a new header line or
// request, and the stored message's own length and transfer coding, which no
// longer describe the body sent here (the network layer frames it).
bool isForwardable(const QByteArray &name, const QByteArray &value)
{
    if (!isToken(name) || value.contains('\r') || value.contains('\n') || value.contains('\0'))
        return false;
    return name.compare("Content-Length", Qt::CaseInsensitive) != 0
        && name.compare("Transfer-Encoding", Qt::CaseInsensitive) != 0;
}

// The response body as text, or empty text when it is not valid UTF-8.
QString strictUtf8(const QByteArray &data)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(data);
    return decoder.hasError() ? QString() : text;
}

} // namespace

ReplayForwarder::ReplayForwarder(std::chrono::milliseconds exchangeLimit) : m_exchangeLimit(exchangeLimit) {}

QCoro::Task<ReplayForwardResult> ReplayForwarder::forward(QString method, HeaderMap headers, QString body,
                                                          QString target) const
{
    if (!mcp::isParsableUrl(target))
        co_return failure(QStringLiteral("Invalid URL: ") + target);
    const QUrl url(target, QUrl::StrictMode);
    const QByteArray verb = method.toUtf8();
    if (!isToken(verb))
        co_return failure(QStringLiteral("Invalid HTTP method: ") + method);

    std::unique_ptr<QNetworkAccessManager, LaterDeleter> session(new QNetworkAccessManager);
    const QString scheme = url.scheme().toLower();
    if (scheme != u"http" && scheme != u"https" && session->supportedSchemes().contains(scheme)) {
        // file:, data: and the like would be answered locally, never over HTTP.
        co_return failure(QStringLiteral("Not an HTTP response"));
    }

    QNetworkRequest request(url);
    for (auto header = headers.cbegin(); header != headers.cend(); ++header) {
        const QByteArray name = header.key().toUtf8();
        const QByteArray value = header.value().toUtf8();
        // Setting replaces a value held under the same name in any letter case.
        if (isForwardable(name, value))
            request.setRawHeader(name, value);
    }
    request.setRawHeader("X-Forwarded-By", "Velquist-MCP");

    std::unique_ptr<QNetworkReply, LaterDeleter> reply(session->sendCustomRequest(request, verb, body.toUtf8()));
    if (!co_await qCoro(reply.get()).waitForFinished(m_exchangeLimit)) {
        reply->abort();
        co_return failure(QStringLiteral("The request timed out."));
    }

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        co_return failure(reply->errorString());

    ReplayForwardResult result;
    result.status = status.toLongLong();
    result.body = strictUtf8(reply->readAll());
    for (const auto &[name, value] : reply->rawHeaderPairs())
        result.headers.insert(QString::fromUtf8(name), QString::fromUtf8(value));
    co_return result;
}

} // namespace velquist
