// SPDX-License-Identifier: MIT
#include "net/network_session.h"

#include "net/curl_session.h"
#include "net/net_log.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPromise>

#include <memory>
#include <mutex>

namespace velquist {

namespace {

net::Response cancelled()
{
    return net::Response::failure(QNetworkReply::OperationCanceledError, QStringLiteral("The request was cancelled."));
}

// Hands one exchange's response to the awaiting thread exactly once, even
// when the exchange is dropped unanswered (the session stopping).
class Completion
{
public:
    Completion() { m_promise.start(); }
    // Destroying a completion answers as cancelled; when deliver already ran this is a no-op, so
    // the last holder letting go always leaves the future finished.
    ~Completion() { deliver(cancelled()); }
    Completion(const Completion &) = delete;

    QFuture<net::Response> future() { return m_promise.future(); }

    void deliver(net::Response response)
    {
        // The first deliver sets the flag and sends; every later call returns at once, whichever
        // thread makes it and whether it comes from runExchange or the destructor.
        if (m_delivered.exchange(true))
            return;
        m_promise.addResult(std::move(response));
        m_promise.finish();
    }

private:
    QPromise<net::Response> m_promise;
    std::atomic_bool m_delivered = false;
};

// The coroutine owns a share of the completion until net::exchange ends on the given transport, so
// the completion lives as long as the exchange and answers the awaiting side when the exchange
// ends.
template<typename Transport>
QCoro::Task<> runExchange(Transport &transport, net::OutgoingRequest outgoing, std::chrono::milliseconds limit,
                          net::HostOnRedirect host, std::shared_ptr<Completion> completion)
{
    completion->deliver(co_await net::exchange(transport, std::move(outgoing), limit, host));
}

} // namespace

NetworkSession::NetworkSession(const QString &threadName, Transport transport)
{
    m_thread.setObjectName(threadName);
    // The context must live on m_thread before the thread starts, so every job queued to it runs
    // on the network thread.
    m_context.moveToThread(&m_thread);
    m_thread.start();
    // Blocking until the job has run means the transport exists and m_localSchemes is written
    // before the constructor returns, so no send can race with either.
    QMetaObject::invokeMethod(
        &m_context,
        [this, transport] {
            if (transport == Transport::exactHeaders) {
                m_curl = new net::CurlSession;
                m_localSchemes = net::locallyAnsweredSchemes();
                return;
            }
            m_manager = new QNetworkAccessManager;
            // A reply then stays until its holder deletes it, instead of being deleted by the
            // manager when it finishes.
            m_manager->setAutoDeleteReplies(false);
            m_localSchemes = net::locallyAnsweredSchemes(*m_manager);
        },
        Qt::BlockingQueuedConnection);
}

NetworkSession::~NetworkSession()
{
    stop();
}

QCoro::Task<net::Response> NetworkSession::send(net::OutgoingRequest outgoing, std::chrono::milliseconds limit,
                                                net::HostOnRedirect host)
{
    // A stopped session never queues work; the caller gets the cancellation at once.
    if (isStopped())
        co_return cancelled();
    auto completion = std::make_shared<Completion>();
    QFuture<net::Response> future = completion->future();
    QMetaObject::invokeMethod(
        &m_context,
        [this, limit, host, completion, outgoing = std::move(outgoing)]() mutable {
            if (m_curl)
                runExchange(*m_curl, std::move(outgoing), limit, host, std::move(completion));
            else if (m_manager)
                runExchange(*m_manager, std::move(outgoing), limit, host, std::move(completion));
            else
                completion->deliver(cancelled());
        },
        Qt::QueuedConnection);
    // A job the stopped thread never ran drops its completion, which answers.
    completion.reset();
    // Only the queued job, and then runExchange, hold the completion now; this frame keeps just
    // the future and resumes when the network thread delivers.
    co_return co_await future;
}

void NetworkSession::stop()
{
    // Only the first call stops; the destructor after an explicit stop does nothing.
    if (m_stopped.exchange(true))
        return;
    // Blocking makes the transports gone, and every exchange answered, before the thread is told
    // to quit.
    QMetaObject::invokeMethod(
        &m_context,
        [this] {
            // Both answer each exchange at once as they go.
            delete m_curl;
            m_curl = nullptr;
            if (m_manager) {
                // Aborting before the delete makes each reply finish while the manager still
                // exists, so every waiting exchange resumes and delivers.
                for (QNetworkReply *reply : m_manager->findChildren<QNetworkReply *>())
                    reply->abort(); // finishes the reply at once
                delete m_manager;
                m_manager = nullptr;
            }
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    qCDebug(lcNet) << "network session" << m_thread.objectName() << "stopped";
}

} // namespace velquist
