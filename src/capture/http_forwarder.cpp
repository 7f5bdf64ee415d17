#include "capture/http_forwarder.h"

#include "net/http_exchange.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPromise>
#include <QThread>
#include <QUrl>

#include <atomic>

namespace velquist {

namespace {

ForwardResult cancelled()
{
    return net::failure(QStringLiteral("The request was cancelled."));
}

// Hands one exchange's result to the awaiting thread exactly once, even when
// the exchange is dropped unanswered (the forwarder shutting down).
class Completion
{
public:
    Completion() { m_promise.start(); }
    ~Completion() { deliver(cancelled()); }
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

// One exchange on the network thread; only its result leaves the thread.
QCoro::Task<> runExchange(QNetworkAccessManager &manager, net::OutgoingRequest outgoing,
                          std::chrono::milliseconds limit, std::shared_ptr<Completion> completion)
{
    completion->deliver(co_await net::exchange(manager, std::move(outgoing), limit, net::HostOnRedirect::hopHost));
}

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
    QFuture<ForwardResult> send(net::OutgoingRequest outgoing)
    {
        auto completion = std::make_shared<Completion>();
        QFuture<ForwardResult> future = completion->future();
        const bool queued = QMetaObject::invokeMethod(
            &m_context,
            [this, completion, outgoing = std::move(outgoing)]() mutable {
                if (!m_manager)
                    return completion->deliver(cancelled());
                runExchange(*m_manager, std::move(outgoing), m_exchangeLimit, std::move(completion));
            },
            Qt::QueuedConnection);
        if (!queued)
            completion->deliver(cancelled());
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
        m_localSchemes = net::locallyAnsweredSchemes(*m_manager);
    }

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
    auto checked = net::outgoingRequest(payload.method, target, payload.body, m_session->locallyAnsweredSchemes());
    if (auto *refused = std::get_if<ForwardResult>(&checked))
        co_return std::move(*refused);
    if (m_session->isStopped())
        co_return cancelled();

    net::OutgoingRequest outgoing = std::get<net::OutgoingRequest>(std::move(checked));
    QNetworkRequest &request = outgoing.request;
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // Cookies from earlier answers must not join a request its sender never made.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);

    // Setting a raw header replaces a value held under the name in any case.
    for (const auto &[name, value] : net::forwardableHeaders(payload.parsedHeaders()))
        request.setRawHeader(name.compare("host", Qt::CaseInsensitive) == 0 ? "X-Forwarded-Host" : name, value);
    const QUrl url = request.url();
    if (!url.host().isEmpty())
        request.setRawHeader("Host", net::hostField(url));
    // Qt would otherwise present the forward as a browser ("Mozilla/5.0").
    if (!request.hasRawHeader("User-Agent"))
        request.setRawHeader("User-Agent", "Velquist");
    request.setRawHeader("X-Forwarded-By", "Velquist");

    co_return co_await m_session->send(std::move(outgoing));
}

} // namespace velquist
