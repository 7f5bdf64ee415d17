// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"
#include "net/forward_result.h"

#include <QCoroTask>

#include <chrono>
#include <memory>

namespace velquist {

class NetworkSession;

// Sends a stored payload's method, headers and body to a URL: the captured
// header fields as they came, and no field of the HTTP library's own. Each
// forwarder owns one network session on a thread of its own; its owner
// creates it and hands it to whoever forwards.
// forward() may be awaited from any thread that runs an event loop; it never
// throws.
class HTTPForwarder
{
public:
    // Bounds each exchange as a whole (10 s in the program; tests shorten it).
    explicit HTTPForwarder(std::chrono::milliseconds exchangeLimit = std::chrono::seconds(10));
    ~HTTPForwarder();
    HTTPForwarder(const HTTPForwarder &) = delete;

    QCoro::Task<ForwardResult> forward(Payload payload, QString target);
    // The same for a request as stored: its header JSON and body as UTF-8,
    // sent without a detour through text.
    QCoro::Task<ForwardResult> forward(QString method, QByteArray headerJson, QByteArray body, QString target);

private:
    std::unique_ptr<NetworkSession> m_session;
    std::chrono::milliseconds m_exchangeLimit;
};

} // namespace velquist
