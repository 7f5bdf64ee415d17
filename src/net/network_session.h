// SPDX-License-Identifier: MIT
#pragma once

#include "net/http_exchange.h"

#include <QCoroTask>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <chrono>

class QNetworkAccessManager;

namespace velquist {

namespace net {
class CurlSession;
}

// A QNetworkAccessManager on a thread of its own. Exchanges may be awaited
// from any thread that runs an event loop; replies are created, timed and
// read on the network thread and only their responses leave it.
class NetworkSession
{
public:
    enum class Transport {
        // Qt's network access, which adds header fields of its own and
        // decodes compressed answers.
        qtNetwork,
        // net::CurlSession: the request's header fields and no others.
        exactHeaders,
    };

    explicit NetworkSession(const QString &threadName = QStringLiteral("NetworkSession"),
                            Transport transport = Transport::qtNetwork);
    // Answers every exchange in flight, then ends the thread.
    ~NetworkSession();
    NetworkSession(const NetworkSession &) = delete;
    NetworkSession &operator=(const NetworkSession &) = delete;

    // Schemes the manager answers itself (file:, data: ...), never over HTTP.
    const QStringList &locallyAnsweredSchemes() const { return m_localSchemes; }

    // Sends `outgoing` with net::exchange() on the network thread. Never
    // throws; once the session has stopped, the response is a cancellation.
    QCoro::Task<net::Response> send(net::OutgoingRequest outgoing, std::chrono::milliseconds limit,
                                    net::HostOnRedirect host);

    // Aborts every exchange in flight (each is answered) and ends the
    // thread; later sends are answered as cancelled at once.
    void stop();
    bool isStopped() const { return m_stopped.load(); }

private:
    QThread m_thread;
    // Receives the jobs queued for the network thread.
    QObject m_context;
    // One of the two lives on m_thread, by the transport.
    QNetworkAccessManager *m_manager = nullptr;
    net::CurlSession *m_curl = nullptr;
    QStringList m_localSchemes; // written once before any send
    std::atomic_bool m_stopped = false;
};

} // namespace velquist
