#include "capture/http_forwarder.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QPromise>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>

namespace velquist {

namespace {

ForwardResult failure(QString description)
{
    return ForwardResult{-1, std::move(description), {}};
}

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

// A captured header goes out unless it would break the exchange: a name or
// value that could start another line; the captured message's own framing,
// which no longer describes the body sent here (a stored "Transfer-Encoding:
// chunked" would make the service wait for chunks that never come); and the
// sender's Accept-Encoding, with which Qt hands back a compressed body
// undecoded, so it would be stored as an empty body. Without it Qt asks for
// the codings it decodes itself.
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

// Text when the bytes are valid UTF-8, otherwise nothing.
std::optional<QString> strictUtf8(QByteArrayView data)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool isParsableUrl(const QString &text)
{
    return !text.isEmpty() && QUrl(text, QUrl::StrictMode).isValid();
}

// The "Host" value: the host name alone; an IPv6 literal keeps its brackets,
// without which the field would not parse.
QByteArray hostField(const QUrl &url)
{
    const QString host = url.host(QUrl::FullyEncoded);
    return (host.contains(u':') ? u'[' + host + u']' : host).toUtf8();
}

ForwardResult resultOf(QNetworkReply &reply)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return failure(reply.errorString());

    // Any status is a result; Qt reports 4xx/5xx as errors but keeps the body.
    ForwardResult result;
    result.statusCode = status.toLongLong();
    result.responseBody = strictUtf8(reply.readAll()).value_or(QString());
    // Qt has already joined repeated fields, so a later name differing only
    // in case is what "later wins" decides here.
    for (const auto &[name, value] : reply.rawHeaderPairs()) {
        const auto textName = strictUtf8(name);
        const auto textValue = strictUtf8(value);
        if (textName && textValue)
            result.responseHeaders.insert(*textName, *textValue);
    }
    return result;
}

// Hands one exchange's result to the awaiting thread exactly once, even when
// the exchange is dropped unanswered (the forwarder shutting down).
class Completion
{
public:
    Completion() { m_promise.start(); }
    ~Completion() { deliver(failure(QStringLiteral("The request was cancelled."))); }
    Completion(const Completion &) = delete;

    QFuture<ForwardResult> future() { return m_promise.future(); }

    void deliver(ForwardResult result)
    {
        if (m_delivered.exchange(true))
            return;
        m_promise.addResult(std::move(result));
        m_promise.finish();
    }

private:
    QPromise<ForwardResult> m_promise;
    std::atomic_bool m_delivered = false;
};

} // namespace

// The network thread and the one QNetworkAccessManager that lives on it.
// Replies are created, timed and read there; only results leave it.
class HTTPForwarder::Session
{
public:
    explicit Session(std::chrono::milliseconds exchangeLimit) : m_exchangeLimit(exchangeLimit)
    {
        m_thread.setObjectName(QStringLiteral("HTTPForwarder"));
        m_context.moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(
            &m_context, [this] { createManager(); }, Qt::BlockingQueuedConnection);
    }

    ~Session() { stop(); }

    bool isStopped() const { return m_stopped.load(); }

    const QStringList &locallyAnsweredSchemes() const { return m_localSchemes; }

    // Starts one exchange on the network thread; the future carries its result.
    QFuture<ForwardResult> send(QNetworkRequest request, QByteArray verb, QByteArray body)
    {
        auto completion = std::make_shared<Completion>();
        QFuture<ForwardResult> future = completion->future();
        const bool queued = QMetaObject::invokeMethod(
            &m_context,
            [this, completion, request = std::move(request), verb = std::move(verb), body = std::move(body)] {
                start(request, verb, body, completion);
            },
            Qt::QueuedConnection);
        if (!queued)
            completion->deliver(failure(QStringLiteral("The request was cancelled.")));
        return future;
    }

    // Answers every exchange in flight and ends the network thread.
    void stop()
    {
        if (m_stopped.exchange(true))
            return;
        QMetaObject::invokeMethod(
            &m_context,
            [this] {
                // abort() finishes each reply at once, so each exchange delivers.
                for (QNetworkReply *reply : m_manager->findChildren<QNetworkReply *>())
                    reply->abort();
                delete m_manager;
                m_manager = nullptr;
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

private:
    void createManager()
    {
        m_manager = new QNetworkAccessManager;
        m_manager->setAutoDeleteReplies(false);
        // file:, data: and the like are answered by Qt itself, never over HTTP.
        for (const QString &scheme : m_manager->supportedSchemes()) {
            if (scheme != u"http" && scheme != u"https")
                m_localSchemes.append(scheme);
        }
    }

    // One forward: its current request, the bound on all of it, and where
    // its result goes. Touched on the network thread only.
    struct Exchange
    {
        QNetworkRequest request;
        QByteArray verb;
        QByteArray body;
        std::shared_ptr<Completion> completion;
        QTimer *limit = nullptr; // child of the manager
        QPointer<QNetworkReply> reply;
        bool timedOut = false;
        int redirectsLeft = kMaxRedirects;
    };

    void start(const QNetworkRequest &request, const QByteArray &verb, const QByteArray &body,
               const std::shared_ptr<Completion> &completion)
    {
        if (!m_manager) {
            completion->deliver(failure(QStringLiteral("The request was cancelled.")));
            return;
        }
        auto exchange = std::make_shared<Exchange>();
        exchange->request = request;
        // Redirects are followed here, not by Qt: Qt 6.4 re-sends the original
        // request on a 307/308 answered before it has marked its upload done,
        // so the service would get the payload twice.
        exchange->request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                       QNetworkRequest::ManualRedirectPolicy);
        exchange->verb = verb;
        exchange->body = body;
        exchange->completion = completion;
        exchange->limit = new QTimer(m_manager);
        exchange->limit->setSingleShot(true);
        exchange->limit->setTimerType(Qt::PreciseTimer); // a coarse timer may run 5 % over the bound
        QObject::connect(exchange->limit, &QTimer::timeout, m_manager, [exchange] {
            exchange->timedOut = true;
            if (exchange->reply)
                exchange->reply->abort();
        });
        exchange->limit->start(m_exchangeLimit);
        sendStep(exchange);
    }

    void sendStep(const std::shared_ptr<Exchange> &exchange)
    {
        // Qt's custom verbs always expect a response body, so a HEAD sent as
        // one would wait for bytes that never come; head() knows better.
        QNetworkReply *reply = exchange->verb == "HEAD"
            ? m_manager->head(exchange->request)
            : m_manager->sendCustomRequest(exchange->request, exchange->verb, exchange->body);
        exchange->reply = reply;
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, exchange, reply] {
            reply->deleteLater();
            if (exchange->timedOut)
                return finish(*exchange, failure(QStringLiteral("The request timed out.")));
            if (const std::optional<QUrl> next = redirectTarget(*reply)) {
                if (exchange->redirectsLeft-- == 0)
                    return finish(*exchange, failure(QStringLiteral("Too many HTTP redirects.")));
                followRedirect(*exchange, *reply, *next);
                return sendStep(exchange);
            }
            finish(*exchange, resultOf(*reply));
        });
    }

    static void finish(Exchange &exchange, ForwardResult result)
    {
        exchange.limit->stop();
        exchange.limit->deleteLater();
        exchange.completion->deliver(std::move(result));
    }

    // Where a redirect answer points, when it is one to follow.
    static std::optional<QUrl> redirectTarget(const QNetworkReply &reply)
    {
        static constexpr int kRedirects[] = {301, 302, 303, 307, 308};
        const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (std::find(std::begin(kRedirects), std::end(kRedirects), status) == std::end(kRedirects)
            || !reply.hasRawHeader("Location"))
            return std::nullopt;
        const QUrl next = reply.url().resolved(QUrl::fromEncoded(reply.rawHeader("Location")));
        const QString scheme = next.scheme().toLower();
        if (!next.isValid() || (scheme != u"http" && scheme != u"https") || next.host().isEmpty())
            return std::nullopt;
        return next;
    }

    // The request for the next hop, as browsers and Apple's URL loading
    // system build it: 303, and 301/302 after a POST, turn into a GET without
    // a body; credentials stay with the origin they were captured for.
    static void followRedirect(Exchange &exchange, const QNetworkReply &reply, const QUrl &next)
    {
        const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool toGet = (status == 303 && exchange.verb != "HEAD")
            || ((status == 301 || status == 302) && exchange.verb.compare("POST", Qt::CaseInsensitive) == 0);
        if (toGet) {
            exchange.verb = "GET";
            exchange.body.clear();
            for (const char *name : {"Content-Type", "Content-Encoding", "Content-Language", "Content-Location"})
                exchange.request.setRawHeader(name, QByteArray());
        }
        const QUrl previous = exchange.request.url();
        if (previous.scheme().compare(next.scheme(), Qt::CaseInsensitive) != 0
            || previous.host().compare(next.host(), Qt::CaseInsensitive) != 0
            || previous.port(defaultPort(previous)) != next.port(defaultPort(next))) {
            for (const char *name : {"Authorization", "Cookie", "Proxy-Authorization"})
                exchange.request.setRawHeader(name, QByteArray());
        }
        exchange.request.setUrl(next);
        exchange.request.setRawHeader("Host", hostField(next));
    }

    static int defaultPort(const QUrl &url) { return url.scheme().compare(u"https", Qt::CaseInsensitive) == 0 ? 443 : 80; }

    static constexpr int kMaxRedirects = 16;

    std::chrono::milliseconds m_exchangeLimit;
    QThread m_thread;
    // Receives the jobs queued for the network thread.
    QObject m_context;
    QNetworkAccessManager *m_manager = nullptr; // lives on m_thread
    QStringList m_localSchemes;                 // written once before any send
    std::atomic_bool m_stopped = false;
};

HTTPForwarder &HTTPForwarder::shared()
{
    // Kept for the rest of the run; its network thread ends with the
    // application object, before Qt's own globals go away.
    static HTTPForwarder *const instance = [] {
        auto *forwarder = new HTTPForwarder;
        qAddPostRoutine([] { HTTPForwarder::shared().m_session->stop(); });
        return forwarder;
    }();
    return *instance;
}

HTTPForwarder::HTTPForwarder(std::chrono::milliseconds exchangeLimit)
    : m_session(std::make_unique<Session>(exchangeLimit))
{
}

HTTPForwarder::~HTTPForwarder() = default;

QCoro::Task<ForwardResult> HTTPForwarder::forward(Payload payload, QString target)
{
    if (!isParsableUrl(target))
        co_return failure(QStringLiteral("Invalid URL: ") + target);
    const QUrl url(target, QUrl::StrictMode);

    const QByteArray verb = payload.method.toUtf8();
    if (!isToken(verb))
        co_return failure(QStringLiteral("Invalid HTTP method: ") + payload.method);
    if (m_session->isStopped())
        co_return failure(QStringLiteral("The request was cancelled."));
    if (m_session->locallyAnsweredSchemes().contains(url.scheme(), Qt::CaseInsensitive))
        co_return failure(QStringLiteral("Not an HTTP response"));

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // Cookies from earlier answers must not join a request its sender never made.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);

    // Setting a raw header replaces a value held under the name in any case.
    const HeaderMap captured = payload.parsedHeaders();
    for (auto header = captured.cbegin(); header != captured.cend(); ++header) {
        const QByteArray name = header.key().toUtf8();
        const QByteArray value = header.value().toUtf8();
        if (!isForwardable(name, value))
            continue;
        if (name.compare("host", Qt::CaseInsensitive) == 0)
            request.setRawHeader("X-Forwarded-Host", value);
        else
            request.setRawHeader(name, value);
    }
    if (!url.host().isEmpty())
        request.setRawHeader("Host", hostField(url));
    // Qt would otherwise present the forward as a browser ("Mozilla/5.0").
    if (!request.hasRawHeader("User-Agent"))
        request.setRawHeader("User-Agent", "Velquist");
    request.setRawHeader("X-Forwarded-By", "Velquist");

    co_return co_await m_session->send(std::move(request), verb, payload.body.toUtf8());
}

} // namespace velquist
