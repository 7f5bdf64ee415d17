// SPDX-License-Identifier: MIT
#include "capture/listener/listening_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace velquist::listener_detail {

namespace {

// The kernel clamps this to net.core.somaxconn; connections wait there while
// accepting is paused.
constexpr int listenBacklog = 65535;

} // namespace

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Opens an IPv6 socket first and falls back to IPv4 only when the kernel reports EAFNOSUPPORT. Any
// failing step returns a socket whose fd stays invalid and whose error names that step. On success
// the port is read back from the kernel, so asking for 0 yields the port actually chosen.
ListeningSocket ListeningSocket::open(quint16 port)
{
    // For step "bind" and port 8080 the message is "bind on port 8080: " followed by the C
    // library's text for the saved errno.
    const auto fail = [port](const char *step) {
        const int error = errno; // read before anything else can change it
        ListeningSocket failed;
        failed.error = QStringLiteral("%1 on port %2: %3").arg(QLatin1String(step)).arg(port).arg(errnoText(error));
        return failed;
    };

    bool ipv6 = true;
    UniqueFd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd && errno == EAFNOSUPPORT) {
        ipv6 = false;
        fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    }
    if (!fd)
        return fail("socket");

    // Lets a restart bind while earlier connections sit in TIME_WAIT; on
    // Linux it never lets two sockets listen on one port.
    const int one = 1;
    const int zero = 0;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        return fail("setsockopt");
    // Turning V6ONLY off lets this one socket also accept IPv4 clients, which arrive as
    // IPv4-mapped addresses.
    if (ipv6 && ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero) != 0)
        return fail("setsockopt");

    sockaddr_storage address{};
    socklen_t length = 0;
    if (ipv6) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_any;
        in6->sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
    } else {
        auto *in4 = reinterpret_cast<sockaddr_in *>(&address);
        in4->sin_family = AF_INET;
        in4->sin_addr.s_addr = htonl(INADDR_ANY);
        in4->sin_port = htons(port);
        length = sizeof(sockaddr_in);
    }
    if (::bind(fd.get(), reinterpret_cast<sockaddr *>(&address), length) != 0)
        return fail("bind");
    if (::listen(fd.get(), listenBacklog) != 0)
        return fail("listen");

    // getsockname reads and writes this length, so it must be reset to the full storage size
    // rather than left at the size of the family's address.
    length = sizeof address;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return fail("getsockname");
    ListeningSocket opened;
    opened.port = ipv6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port)
                       : ntohs(reinterpret_cast<sockaddr_in *>(&address)->sin_port);
    opened.fd = std::move(fd);
    return opened;
}

} // namespace velquist::listener_detail
