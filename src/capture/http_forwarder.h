#pragma once

#include "net/forward_result.h"
#include "core/records.h"

#include <QCoroTask>

#include <chrono>

namespace velquist {

// Sends a stored payload's method, headers and body to a URL. One shared
// instance owns one network session on a thread of its own. forward() may be
// awaited from any thread that runs an event loop; it never throws.
class HTTPForwarder
{
public:
    static HTTPForwarder &shared();

    // Bounds each exchange as a whole (10 s in the program; tests shorten it).
    explicit HTTPForwarder(std::chrono::milliseconds exchangeLimit = std::chrono::seconds(10));
    ~HTTPForwarder();
    HTTPForwarder(const HTTPForwarder &) = delete;

    QCoro::Task<ForwardResult> forward(Payload payload, QString target);

private:
    class Session;
    std::unique_ptr<Session> m_session;
};

} // namespace velquist
