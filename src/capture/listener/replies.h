// SPDX-License-Identifier: MIT
#pragma once

#include "capture/payload_ingester.h"
#include "core/header_json.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace velquist::listener_detail {

// Every reply the listener sends.
enum class Reply { badRead, tooLarge, incomplete, malformed, notFound, received };

// The whole reply as sent, status line to body.
const QByteArray &replyBytes(Reply reply);

// What an accepted request hands the ingester. The body stays in the
// request's bytes (already checked to be UTF-8) all the way to the database;
// the header JSON and the event type are made after the reply has gone out:
// on the connection's worker for a small request, otherwise on the ingest
// thread.
struct Capture
{
    QString slug;
    QString method;
    HeaderMap headers;
    QByteArray request;
    qsizetype bodyStart = 0;
    qsizetype requestSize = 0;
    std::optional<PayloadIngester::Prepared> prepared;

    // Makes `prepared`, which takes the request's bytes over.
    void prepare();
};

struct Outcome
{
    Reply reply;
    std::optional<Capture> capture; // set only with Reply::received
};

// Decides the reply to one complete request, whose header block ends where
// `headerEnd` says, and what to capture of it. Takes the bytes over without
// copying them.
Outcome processRequest(QByteArray request, qsizetype headerEnd);

} // namespace velquist::listener_detail
