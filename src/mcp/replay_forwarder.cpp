// SPDX-License-Identifier: MIT
#include "mcp/replay_forwarder.h"

#include "net/curl_session.h"
#include "net/http_exchange.h"
#include "net/later_deleter.h"

#include <memory>

namespace velquist {

ReplayForwarder::ReplayForwarder(std::chrono::milliseconds exchangeLimit) : m_exchangeLimit(exchangeLimit) {}

QCoro::Task<ForwardResult> ReplayForwarder::forward(QString method, HeaderMap headers, QString body,
                                                    QString target) const
{
    auto checked = net::outgoingRequest(method, target, body, net::locallyAnsweredSchemes());
    if (auto *refused = std::get_if<ForwardResult>(&checked))
        co_return std::move(*refused);

    net::OutgoingRequest outgoing = std::get<net::OutgoingRequest>(std::move(checked));
    // Setting replaces a value held under the same name in any letter case.
    for (const auto &[name, value] : net::forwardableHeaders(headers))
        outgoing.request.setRawHeader(name, value);
    if (!outgoing.request.hasRawHeader("User-Agent"))
        outgoing.request.setRawHeader("User-Agent", net::kForwardUserAgent);
    outgoing.request.setRawHeader("X-Forwarded-By", "Velquist-MCP");

    // A session of this call's own, sending the stored fields and no others;
    // it may still be inside its own call when this resumes.
    std::unique_ptr<net::CurlSession, net::LaterDeleter> session(new net::CurlSession);

    co_return net::forwardResult(
        co_await net::exchange(*session, std::move(outgoing), m_exchangeLimit, net::HostOnRedirect::keptWithinOrigin));
}

} // namespace velquist
