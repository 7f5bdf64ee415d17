// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

namespace velquist::listener_detail {

// Large request buffers kept for the next large request, and memory handed
// back to the system after a burst. Memory fresh from the system costs a
// page fault and a cleared page on first touch, which made reading a 10 MiB
// request several times slower than reading it into memory used before; so
// the buffers of large requests are kept a little while once their rows are
// stored, up to two requests of the largest size (what a client posting them
// one after another reuses) and never more than the byte budget. Everything
// else the listener frees stays with the allocator, which keeps freed pages
// in its arenas; once enough has been freed, they are given back. Any
// thread.
class SpareBuffers
{
public:
    // Smaller buffers come and go cheaply enough.
    static constexpr qsizetype minimumCapacity = 4 * 1024 * 1024;
    static constexpr std::chrono::seconds keptFor{10};
    static constexpr qint64 maximumKeptBytes = 24 * 1024 * 1024;

    explicit SpareBuffers(qint64 maxBytes) : m_maxBytes(maxBytes), m_trimmedAt(std::chrono::steady_clock::now()) {}

    // An empty buffer with room for at least `capacity` bytes and at most
    // `largest`, or a null one when none is kept.
    QByteArray take(qsizetype capacity, qsizetype largest);
    // Keeps `buffer` if it is large and nothing else refers to it.
    void giveBack(QByteArray buffer);
    // Lets go of buffers that waited longer than keptFor, and hands freed
    // memory back to the system (malloc_trim) once at least trimAfter bytes
    // have been freed and nothing more since the last call (the burst is
    // over), or busyTrimInterval after the last time while frees go on.
    // Called by the workers' sweeps, each about once a second.
    void dropStale();
    // Counts memory the listener has freed, or is about to.
    void noteFreed(qint64 bytes) { m_freedBytes.fetch_add(bytes, std::memory_order_relaxed); }

    static constexpr qint64 trimAfter = 1024 * 1024;
    static constexpr std::chrono::seconds busyTrimInterval{10};

private:
    struct Kept
    {
        QByteArray buffer;
        std::chrono::steady_clock::time_point since;
    };
    const qint64 m_maxBytes;
    std::mutex m_mutex;
    std::vector<Kept> m_kept; // oldest first
    qint64 m_keptBytes = 0;
    std::atomic<qint64> m_freedBytes{0};
    qint64 m_freedAtLastLook = 0; // under m_mutex, as m_trimmedAt
    std::chrono::steady_clock::time_point m_trimmedAt;
};

} // namespace velquist::listener_detail
