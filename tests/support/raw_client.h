// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace velquist::testing {

// A plain blocking TCP client, so the test controls every byte, the
// half-close and the reset.
class RawClient
{
public:
    explicit RawClient(quint16 port, int family = AF_INET)
    {
        m_fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A zeroed sockaddr_storage fits either address form; `length` tells connect which form
        // was filled in.
        sockaddr_storage address{};
        socklen_t length;
        if (family == AF_INET6) {
            auto *in6 = reinterpret_cast<sockaddr_in6 *>(&address);
            in6->sin6_family = AF_INET6;
            in6->sin6_addr = in6addr_loopback;
            // Port and address go in network byte order.
            in6->sin6_port = htons(port);
            length = sizeof(sockaddr_in6);
        } else {
            auto *in4 = reinterpret_cast<sockaddr_in *>(&address);
            in4->sin_family = AF_INET;
            in4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            in4->sin_port = htons(port);
            length = sizeof(sockaddr_in);
        }
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&address), length) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~RawClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RawClient(const RawClient &) = delete;

    bool isConnected() const { return m_fd >= 0; }

    // Loops because send may take only part of the buffer; MSG_NOSIGNAL turns a write to a closed
    // peer into an error return instead of SIGPIPE. Returns false on the first error, possibly
    // after some bytes went out.
    bool send(QByteArrayView bytes)
    {
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n < 0)
                return false;
            sent += n;
        }
        return true;
    }

    // Half-close: the peer sees the end of the input while this side can still read the answer.
    void finishSending() { ::shutdown(m_fd, SHUT_WR); }

    // Closes with a reset instead of a FIN.
    void reset()
    {
        // Linger on with a zero timeout makes close() drop unsent data and send a reset.
        const linger abortive{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        ::close(m_fd);
        m_fd = -1;
    }

    // True when no byte (and no close) arrives within `wait`.
    bool staysSilent(std::chrono::milliseconds wait)
    {
        pollfd p{m_fd, POLLIN, 0};
        // poll yields 0 only on timeout; data, an end of stream or an error all make it nonzero,
        // so each of those returns false.
        return ::poll(&p, 1, int(wait.count())) == 0;
    }

    // Exactly `size` bytes, or fewer when the peer closes or `timeout` passes.
    QByteArray read(qsizetype size, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        QByteArray all;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // The time left is computed again on each round, so `timeout` bounds the whole read, not
        // each chunk; e.g. 20 s with 5 s already spent leaves 15 s for the next poll.
        while (all.size() < size) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{m_fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0)
                return all;
            char chunk[4096];
            // Asks for no more than is still missing, so bytes beyond `size` stay in the socket
            // for the next read.
            const ssize_t n =
                ::recv(m_fd, chunk, size_t(qMin<qsizetype>(qsizetype(sizeof chunk), size - all.size())), 0);
            // 0 is an orderly close by the peer and a negative value an error; either way the
            // bytes gathered so far are returned.
            if (n <= 0)
                return all;
            all.append(chunk, n);
        }
        return all;
    }

    // Everything until the peer closes; stops early after `timeout`.
    QByteArray readToEnd(std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        QByteArray all;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        char chunk[4096];
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{m_fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0)
                return all;
            // Unlike read(), takes whatever arrives, up to 4096 bytes per call; only end of
            // stream, an error or the deadline ends the loop.
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return all;
            all.append(chunk, n);
        }
    }

private:
    // -1 means not connected: connect failed or reset() closed the socket.
    int m_fd = -1;
};

} // namespace velquist::testing
