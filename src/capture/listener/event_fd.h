// SPDX-License-Identifier: MIT
#pragma once

#include "capture/listener/unique_fd.h"

#include <sys/eventfd.h>

#include <cerrno>
#include <cstdint>

namespace velquist::listener_detail {

// A non-blocking eventfd: one thread signals, the one polling it clears.
class EventFd
{
public:
    EventFd() : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

    bool isValid() const { return m_fd.isValid(); }
    int get() const { return m_fd.get(); }

    void signal() const
    {
        const std::uint64_t one = 1;
        while (::write(m_fd.get(), &one, sizeof one) < 0 && errno == EINTR) {}
    }

    void clear() const
    {
        std::uint64_t count;
        while (::read(m_fd.get(), &count, sizeof count) < 0 && errno == EINTR) {}
    }

private:
    UniqueFd m_fd;
};

} // namespace velquist::listener_detail
