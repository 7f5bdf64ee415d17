// SPDX-License-Identifier: MIT
#pragma once

#include "net/http_exchange.h"

#include <QCoroTask>
#include <QDeadlineTimer>
#include <QObject>

#include <chrono>
#include <memory>

namespace velquist::net {

// Sends HTTP/1.1 requests with exactly the header fields they carry, through
// libcurl: the only fields of its own are "Host" (when the request has none)
// and the body's "Content-Length". Qt's network access adds Accept-Encoding,
// Accept-Language, User-Agent and Connection to every request and decodes
// compressed answers; a forward must reach the service as it was captured,
// and its answer be kept as it came.
//
// Connections are kept and reused, at most six at once per host. Lives on
// the thread that made it and is driven by that thread's event loop; every
// send resumes there.
class CurlSession : public QObject
{
public:
    explicit CurlSession(QObject *parent = nullptr);
    // Answers every request in flight as cancelled first.
    ~CurlSession() override;
    CurlSession(const CurlSession &) = delete;

    // One request, no redirect followed; the answer's body is read up to
    // kMaxResponseBytes. Never throws; past `deadline` the answer is a
    // time-out.
    QCoro::Task<Response> send(const OutgoingRequest &outgoing, QDeadlineTimer deadline);

    // Answers every request in flight as cancelled.
    void abortAll();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// net::exchange() on a CurlSession: the same redirects, deadline and
// response bound, on the wire as the request says.
QCoro::Task<Response> exchange(CurlSession &session, OutgoingRequest outgoing, std::chrono::milliseconds limit,
                               HostOnRedirect host);

} // namespace velquist::net
