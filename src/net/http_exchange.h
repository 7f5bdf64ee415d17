#pragma once

#include "net/forward_result.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QStringList>

#include <chrono>
#include <variant>

class QNetworkAccessManager;
class QUrl;

// The HTTP side both forwarders share: the desktop one and velquist-mcp's
// replay forwarder differ only in the headers they add and in the network
// session they send on.
namespace velquist::net {

// One request as it goes out: where to, with which method and body.
struct OutgoingRequest
{
    QNetworkRequest request;
    QByteArray verb;
    QByteArray body;
};

// What "Host" the request for a redirect's next hop carries.
enum class HostOnRedirect {
    hopHost,         // the host name of each hop, without port
    keptWithinOrigin // the one sent so far while the hop stays on the origin; none once it leaves
};

// Whether a text parses as a URL (absolute or relative); the empty text never does.
bool isParsableUrl(const QString &text);

// The "Host" value for a URL: the host name alone; an IPv6 literal keeps its brackets.
QByteArray hostField(const QUrl &url);

// Schemes `manager` answers itself (file:, data: and the like), never over HTTP.
QStringList locallyAnsweredSchemes(const QNetworkAccessManager &manager);

// The request for `target` with `method` and the body as UTF-8, or the
// failure to report without sending anything: "Invalid URL: ", "Invalid HTTP
// method: " or "Not an HTTP response" for a scheme in `localSchemes`.
std::variant<OutgoingRequest, ForwardResult> outgoingRequest(const QString &method, const QString &target,
                                                             const QString &body, const QStringList &localSchemes);

// The stored headers that may go out, as bytes, in the map's order.
QList<QPair<QByteArray, QByteArray>> forwardableHeaders(const HeaderMap &headers);

// A result for a forward that got no HTTP response.
ForwardResult failure(QString description);

// Sends `outgoing` on `manager` and follows redirects the way browsers do, at
// most 16 of them, all within `limit`. Never throws. Runs on the manager's
// thread and resumes inside a reply's finished signal; a manager deleted
// while this waits must first abort its replies, which ends this at once.
QCoro::Task<ForwardResult> exchange(QNetworkAccessManager &manager, OutgoingRequest outgoing,
                                    std::chrono::milliseconds limit, HostOnRedirect host);

} // namespace velquist::net
