// SPDX-License-Identifier: MIT
#pragma once

#include "capture/listener/unique_fd.h"

#include <QString>

namespace velquist::listener_detail {

// A non-blocking TCP socket listening on every interface: one dual-stack
// IPv6 socket, or IPv4 alone where the kernel has no IPv6.
struct ListeningSocket
{
    UniqueFd fd; // invalid when opening failed
    quint16 port = 0; // the port bound, useful when 0 was asked for
    QString error; // why opening failed

    static ListeningSocket open(quint16 port);
};

// The text of an errno value, as the C library gives it.
QString errnoText(int error);

} // namespace velquist::listener_detail
