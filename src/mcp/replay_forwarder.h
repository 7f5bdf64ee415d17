// SPDX-License-Identifier: MIT
#pragma once

#include "net/forward_result.h"

#include <QCoroTask>
#include <QString>

#include <chrono>

namespace velquist {

// Sends replays for velquist-mcp. Unlike the desktop forwarder it passes the
// stored headers on unchanged, "Host" included, and marks requests with
// "X-Forwarded-By: Velquist-MCP"; like it, it sends "User-Agent: Velquist"
// when none was stored and no header field of the HTTP library's own. Every
// call opens a network session of its own, so nothing (connections,
// cookies, cache) carries over between replays.
class ReplayForwarder
{
public:
    static constexpr std::chrono::milliseconds kExchangeLimit{std::chrono::seconds(10)};

    // `exchangeLimit` bounds each exchange as a whole, from sending to the
    // last byte of the response.
    explicit ReplayForwarder(std::chrono::milliseconds exchangeLimit = kExchangeLimit);

    // Never throws. Must be awaited on a thread that runs an event loop.
    QCoro::Task<ForwardResult> forward(QString method, HeaderMap headers, QString body, QString target) const;

private:
    std::chrono::milliseconds m_exchangeLimit;
};

} // namespace velquist
