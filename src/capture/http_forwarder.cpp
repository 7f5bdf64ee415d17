// SPDX-License-Identifier: MIT
#include "capture/http_forwarder.h"

#include "capture/capture_log.h"
#include "core/json_reader.h"
#include "net/http_exchange.h"
#include "net/network_session.h"

#include <QCoreApplication>
#include <QUrl>

namespace velquist {

HTTPForwarder::HTTPForwarder(std::chrono::milliseconds exchangeLimit)
    : m_session(
        std::make_unique<NetworkSession>(QStringLiteral("HTTPForwarder"), NetworkSession::Transport::exactHeaders)),
      m_exchangeLimit(exchangeLimit)
{
}

HTTPForwarder::~HTTPForwarder() = default;

QCoro::Task<ForwardResult> HTTPForwarder::forward(Payload payload, QString target)
{
    // Made outside the co_await expression: GCC 12 destroys temporaries
    // built inside one twice.
    QCoro::Task<ForwardResult> sent =
        forward(std::move(payload.method), payload.headers.toUtf8(), payload.body.toUtf8(), std::move(target));
    co_return co_await sent;
}

QCoro::Task<ForwardResult> HTTPForwarder::forward(QString method, QByteArray headerJson, QByteArray body,
                                                  QString target)
{
    auto checked = net::outgoingRequest(method, target, std::move(body), m_session->locallyAnsweredSchemes());
    if (auto *refused = std::get_if<ForwardResult>(&checked))
        co_return std::move(*refused);

    net::OutgoingRequest outgoing = std::get<net::OutgoingRequest>(std::move(checked));
    // The captured fields as they came, and the forwarder's own; nothing else
    // is added on the way (see NetworkSession::Transport::exactHeaders).
    QNetworkRequest &request = outgoing.request;
    // Setting a raw header replaces a value held under the name in any case.
    // The stored header JSON, read as the payload record reads it.
    const std::optional<json::Value> headerObject = json::parse(headerJson);
    const HeaderMap headers = headerObject ? headerMapFromJson(*headerObject).value_or(HeaderMap()) : HeaderMap();
    for (const auto &[name, value] : net::forwardableHeaders(headers))
        request.setRawHeader(name.compare("host", Qt::CaseInsensitive) == 0 ? "X-Forwarded-Host" : name, value);
    const QUrl url = request.url();
    if (!url.host().isEmpty())
        request.setRawHeader("Host", net::hostField(url));
    if (!request.hasRawHeader("User-Agent"))
        request.setRawHeader("User-Agent", net::kForwardUserAgent);
    request.setRawHeader("X-Forwarded-By", "Velquist");

    const net::Response response =
        co_await m_session->send(std::move(outgoing), m_exchangeLimit, net::HostOnRedirect::hopHost);
    if (!response.statusCode)
        qCDebug(lcCapture) << "forward to" << target << "failed:" << response.errorString;
    co_return net::forwardResult(response);
}

} // namespace velquist
