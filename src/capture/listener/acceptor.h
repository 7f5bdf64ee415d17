// SPDX-License-Identifier: MIT
#pragma once

#include "capture/listener/unique_fd.h"

#include <QString>

#include <atomic>
#include <functional>
#include <thread>

namespace velquist::listener_detail {

class CaptureEngine;

// Accepts on the listening socket on a thread of its own and hands each
// connection to the engine's workers. While the engine's bound is reached it
// stops accepting, so new connections wait in the kernel's backlog.
class Acceptor
{
public:
    // `onFailure` runs on the acceptor's thread when the socket fails for good.
    Acceptor(UniqueFd listening, CaptureEngine &engine, std::function<void(QString)> onFailure);
    // Stops the thread and closes the listening socket.
    ~Acceptor();
    Acceptor(const Acceptor &) = delete;
    Acceptor &operator=(const Acceptor &) = delete;

private:
    void run();
    // False when the socket failed for good.
    bool acceptSome();
    void waitForWake(int timeoutMs);
    void fail(const QString &error);

    const UniqueFd m_fd;
    CaptureEngine &m_engine;
    std::function<void(QString)> m_onFailure;
    std::atomic<bool> m_stopping{false};
    bool m_outOfResources = false; // said once per spell
    std::thread m_thread;
};

} // namespace velquist::listener_detail
