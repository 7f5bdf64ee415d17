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

// What an accepted request hands the ingester.
struct Capture {
    QString slug;
    QString method;
    HeaderMap headers;
    QString body;
};

struct Outcome {
    Reply reply;
    std::optional<Capture> capture; // set only with Reply::received
};

// Decides the reply to one complete request and what to capture of it.
Outcome processRequest(const QByteArray &bytes);

} // namespace velquist::listener_detail
