// SPDX-License-Identifier: MIT
#include "capture/listener/acceptor.h"

#include "capture/listener/capture_engine.h"
#include "capture/listener/listener_logging.h"
#include "capture/listener/listening_socket.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

namespace velquist::listener_detail {

namespace {

// Accepts in one go before the acceptor looks at its wake-ups again.
constexpr int acceptBatch = 64;
constexpr std::chrono::milliseconds resourceRetry{100};

} // namespace

Acceptor::Acceptor(UniqueFd listening, CaptureEngine &engine, std::function<void(QString)> onFailure)
    : m_fd(std::move(listening)), m_engine(engine), m_onFailure(std::move(onFailure))
{
    m_thread = std::thread([this] { run(); });
}

Acceptor::~Acceptor()
{
    m_stopping.store(true);
    m_engine.acceptorWake().signal();
    m_thread.join();
}

void Acceptor::run()
{
    pollfd fds[2] = {{m_fd.get(), POLLIN, 0}, {m_engine.acceptorWake().get(), POLLIN, 0}};
    while (!m_stopping.load()) {
        if (m_engine.isFull()) {
            // Paused: new connections wait in the backlog until enough
            // ingests finish. Announce the pause, then look again, so a
            // finishing ingest either sees it or is seen here.
            m_engine.acceptorPaused().store(true);
            if (m_engine.isFull()) {
                ++m_engine.counters().acceptPauses;
                waitForWake(-1);
                // Wait on until the bounds are below their resume marks.
                while (!m_stopping.load() && m_engine.isFull(true)) {
                    m_engine.acceptorPaused().store(true);
                    if (m_engine.isFull(true))
                        waitForWake(-1);
                }
                m_engine.acceptorPaused().store(false);
                continue;
            }
            m_engine.acceptorPaused().store(false);
        }
        if (::poll(fds, 2, -1) < 0) {
            const int error = errno;
            if (error == EINTR)
                continue;
            fail(QStringLiteral("poll: %1").arg(errnoText(error)));
            return;
        }
        if (fds[1].revents)
            m_engine.acceptorWake().clear();
        if (fds[0].revents & (POLLERR | POLLNVAL)) {
            fail(QStringLiteral("the listening socket failed"));
            return;
        }
        if ((fds[0].revents & POLLIN) && !acceptSome())
            return;
    }
}

bool Acceptor::acceptSome()
{
    for (int i = 0; i < acceptBatch && !m_engine.isFull() && !m_stopping.load(); ++i) {
        UniqueFd connection(::accept4(m_fd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (connection) {
            m_outOfResources = false;
            m_engine.dispatch(std::move(connection));
            continue;
        }
        const int error = errno; // before anything else can change it
        switch (error) {
        case EAGAIN:
#if EAGAIN != EWOULDBLOCK
        case EWOULDBLOCK:
#endif
            return true;
        // Errors of one connection, or pending network errors it carried.
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case EPERM:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
            continue;
        // Out of descriptors or memory: the connection stays in the backlog;
        // try again shortly.
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            // Said once per spell, not at every retry.
            if (!m_outOfResources) {
                m_outOfResources = true;
                qCWarning(lcListener) << "accept:" << errnoText(error) << "- closing the longest-idle connection";
            }
            m_engine.evictIdlest();
            waitForWake(int(resourceRetry.count()));
            return true;
        default:
            fail(QStringLiteral("accept: %1").arg(errnoText(error)));
            return false;
        }
    }
    return true;
}

void Acceptor::waitForWake(int timeoutMs)
{
    pollfd wake{m_engine.acceptorWake().get(), POLLIN, 0};
    if (::poll(&wake, 1, timeoutMs) > 0)
        m_engine.acceptorWake().clear();
}

void Acceptor::fail(const QString &error)
{
    qCWarning(lcListener).noquote() << "listening socket failed:" << error;
    m_onFailure(error);
}

} // namespace velquist::listener_detail
