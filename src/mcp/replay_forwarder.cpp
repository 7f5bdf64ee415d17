// SPDX-License-Identifier: MIT
#include "mcp/replay_forwarder.h"

#include "net/http_exchange.h"
#include "net/later_deleter.h"

#include <QNetworkAccessManager>

#include <memory>

namespace velquist {

ReplayForwarder::ReplayForwarder(std::chrono::milliseconds exchangeLimit) : m_exchangeLimit(exchangeLimit) {}

QCoro::Task<ForwardResult> ReplayForwarder::forward(QString method, HeaderMap headers, QString body,
                                                    QString target) const
{
    // The session may still be inside a reply's signal when this resumes.
    std::unique_ptr<QNetworkAccessManager, net::LaterDeleter> session(new QNetworkAccessManager);
    auto checked = net::outgoingRequest(method, target, body, net::locallyAnsweredSchemes(*session));
    if (auto *refused = std::get_if<ForwardResult>(&checked))
        co_return std::move(*refused);

    net::OutgoingRequest outgoing = std::get<net::OutgoingRequest>(std::move(checked));
    // Setting replaces a value held under the same name in any letter case.
    for (const auto &[name, value] : net::forwardableHeaders(headers))
        outgoing.request.setRawHeader(name, value);
    outgoing.request.setRawHeader("X-Forwarded-By", "Velquist-MCP");

    co_return net::forwardResult(
        co_await net::exchange(*session, std::move(outgoing), m_exchangeLimit, net::HostOnRedirect::keptWithinOrigin));
}

} // namespace velquist
