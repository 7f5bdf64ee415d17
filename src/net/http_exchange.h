// SPDX-License-Identifier: MIT
#pragma once

#include "net/forward_result.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPair>
#include <QStringList>

#include <chrono>
#include <optional>
#include <variant>

class QNetworkAccessManager;
class QUrl;

// The HTTP side every sender shares: the desktop forwarder, velquist-mcp's
// replay forwarder and the registration call differ only in the headers they
// add, the network session they send on and how they read the response.
namespace velquist::net {

// Response bodies are read up to this many bytes; the rest is never
// received. Far above what anything keeps of a body (stored forward results
// hold 32768 characters), so no kept text changes, while a service that
// answers without end cannot fill memory.
constexpr qint64 kMaxResponseBytes = 4 * 1024 * 1024;

// Redirects followed for one exchange at most.
constexpr int kMaxRedirects = 16;

// The User-Agent of forwards and replays that carry none of their own, the
// same on every road.
constexpr char kForwardUserAgent[] = "Velquist";

// One request as it goes out: where to, with which method and body.
struct OutgoingRequest
{
    QNetworkRequest request;
    QByteArray verb;
    QByteArray body;
};

// What "Host" the request for a redirect's next hop carries.
enum class HostOnRedirect {
    hopHost, // the host name of each hop, without port
    keptWithinOrigin // the one sent so far while the hop stays on the origin; none once it leaves
};

// Whether a text parses as a URL (absolute or relative); the empty text never does.
bool isParsableUrl(const QString &text);

// The "Host" value for a URL: the host name alone; an IPv6 literal keeps its brackets.
QByteArray hostField(const QUrl &url);

// Schemes `manager` answers itself (file:, data: and the like), never over HTTP.
QStringList locallyAnsweredSchemes(const QNetworkAccessManager &manager);
// The same for any manager.
QStringList locallyAnsweredSchemes();

// The request for `target` with `method` and the body as UTF-8, or the
// failure to report without sending anything: "Invalid URL: ", "Invalid HTTP
// method: " or "Not an HTTP response" for a scheme in `localSchemes`.
std::variant<OutgoingRequest, ForwardResult> outgoingRequest(const QString &method, const QString &target,
                                                             const QString &body, const QStringList &localSchemes);
// The same with the body as the bytes to send.
std::variant<OutgoingRequest, ForwardResult> outgoingRequest(const QString &method, const QString &target,
                                                             QByteArray body, const QStringList &localSchemes);

// The stored headers that may go out, as bytes, in the map's order.
QList<QPair<QByteArray, QByteArray>> forwardableHeaders(const HeaderMap &headers);

// A result for a forward that got no HTTP response.
ForwardResult failure(QString description);

// How one exchange ended, before a sender reads it.
struct Response
{
    // Set when an HTTP answer came, whatever its status.
    std::optional<int> statusCode;
    // At most kMaxResponseBytes, cut after the last whole UTF-8 sequence
    // when the answer was longer.
    QByteArray body;
    // In the answer's order; Qt has already joined repeated fields.
    QList<QPair<QByteArray, QByteArray>> headers;
    // The session's error: the failure without an HTTP answer, or Qt's
    // reading of an HTTP answer's status. NoError otherwise.
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;

    // The value of the first header field named `name` in any case; null
    // when there is none.
    QByteArray header(QByteArrayView name) const;

    static Response failure(QNetworkReply::NetworkError error, QString errorString);
};

// `bytes` without a UTF-8 sequence left incomplete at its end: a body cut at
// the bound.
QByteArray withoutCutSequence(QByteArray bytes);

// Where an answer of `status` with `location` (null: none) to a request for
// `from` points, when it is a redirect to follow: 301, 302, 303, 307 or 308
// to an http(s) URL with a host.
std::optional<QUrl> redirectTarget(int status, const QByteArray &location, const QUrl &from);

// Makes `outgoing` the request for the next hop of a redirect answered with
// `status`, as browsers and Apple's URL loading system build it: 303, and
// 301/302 after a POST, turn into a GET without a body; credentials stay with
// the origin they were stored for.
void followRedirect(OutgoingRequest &outgoing, int status, const QUrl &next, HostOnRedirect host);

// The forwarders' reading: any HTTP answer is a result (body as strict
// UTF-8, empty when it is not; header fields that are text); without one,
// a failure with the session's text.
ForwardResult forwardResult(const Response &response);

// Sends `outgoing` on `manager` and follows redirects the way browsers do, at
// most 16 of them, all within `limit`; credentials never leave the origin
// they were set for. Never throws. Runs on the manager's thread and resumes
// inside a reply's finished signal; a manager deleted while this waits must
// first abort its replies, which ends this at once.
QCoro::Task<Response> exchange(QNetworkAccessManager &manager, OutgoingRequest outgoing,
                               std::chrono::milliseconds limit, HostOnRedirect host);

} // namespace velquist::net
