// SPDX-License-Identifier: MIT
#pragma once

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
// request's bytes (already checked to be UTF-8) until the ingest thread
// turns it into text, after the reply has gone out.
struct Capture {
    QString slug;
    QString method;
    HeaderMap headers;
    QByteArray request;
    qsizetype bodyStart = 0;

    // The body as text; frees the request's bytes.
    QString takeBody();
};

struct Outcome {
    Reply reply;
    std::optional<Capture> capture; // set only with Reply::received
};

// Decides the reply to one complete request, whose header block ends where
// `headerEnd` says, and what to capture of it. Takes the bytes over without
// copying them.
Outcome processRequest(QByteArray request, qsizetype headerEnd);

} // namespace velquist::listener_detail
