// SPDX-License-Identifier: MIT
#include "capture/listener/spare_buffers.h"

#include <malloc.h>

namespace velquist::listener_detail {

QByteArray SpareBuffers::take(qsizetype capacity, qsizetype largest)
{
    QByteArray buffer;
    {
        std::lock_guard lock(m_mutex);
        // The smallest that fits, so a larger one stays for a larger request.
        auto best = m_kept.end();
        for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
            if (it->buffer.capacity() >= capacity && it->buffer.capacity() <= largest
                && (best == m_kept.end() || it->buffer.capacity() < best->buffer.capacity()))
                best = it;
        }
        if (best == m_kept.end())
            return buffer;
        buffer = std::move(best->buffer);
        m_keptBytes -= buffer.capacity();
        m_kept.erase(best);
    }
    buffer.resize(0); // keeps the allocation
    return buffer;
}

void SpareBuffers::giveBack(QByteArray buffer)
{
    if (buffer.capacity() < minimumCapacity || buffer.capacity() > m_maxBytes || !buffer.isDetached())
        return;
    std::vector<Kept> dropped; // freed after the lock
    std::lock_guard lock(m_mutex);
    m_keptBytes += buffer.capacity();
    m_kept.push_back(Kept{std::move(buffer), std::chrono::steady_clock::now()});
    // The oldest make room.
    auto end = m_kept.begin();
    while (m_keptBytes > m_maxBytes) {
        m_keptBytes -= end->buffer.capacity();
        dropped.push_back(std::move(*end++));
    }
    m_kept.erase(m_kept.begin(), end);
}

void SpareBuffers::dropStale()
{
    std::vector<Kept> stale;
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(m_mutex);
        const auto oldest = now - keptFor;
        auto end = m_kept.begin();
        for (; end != m_kept.end() && end->since < oldest; ++end) {
            m_keptBytes -= end->buffer.capacity();
            m_freedBytes.fetch_add(end->buffer.capacity(), std::memory_order_relaxed);
            stale.push_back(std::move(*end));
        }
        m_kept.erase(m_kept.begin(), end);
        // Once a burst is over (nothing freed since the last look), and now
        // and then while frees go on; the count starts again only after the
        // burst, so what its end frees is returned too.
        const qint64 freed = m_freedBytes.load(std::memory_order_relaxed);
        const bool quiet = freed == m_freedAtLastLook;
        m_freedAtLastLook = freed;
        if (freed < trimAfter || !(quiet || now - m_trimmedAt >= busyTrimInterval))
            return;
        m_trimmedAt = now;
        if (quiet) {
            m_freedBytes.fetch_sub(freed, std::memory_order_relaxed);
            m_freedAtLastLook = 0;
        }
    }
    stale.clear();
    // Small allocations of many connections leave free pages scattered
    // through the arenas, which free() never returns: a burst of connections
    // would otherwise keep its memory for good.
    ::malloc_trim(0);
}

} // namespace velquist::listener_detail
