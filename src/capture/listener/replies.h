// SPDX-License-Identifier: MIT
#pragma once

#include "capture/payload_ingester.h"
#include "core/header_json.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace velquist::listener_detail {

class SlugDirectory;

// Every reply the listener sends. timedOut goes to a sender too slow to
// finish its request.
enum class Reply { badRead, tooLarge, incomplete, malformed, notFound, received, unavailable, timedOut };

// How long a sender told 503 is asked to wait before trying again.
constexpr int kRetryAfterSeconds = 5;

// The whole reply as sent, status line to body. It says "Connection: close"
// unless `keepOpen`: the connection then serves the request that follows.
const QByteArray &replyBytes(Reply reply, bool keepOpen = false);

// The interim reply to "Expect: 100-continue".
constexpr QByteArrayView continueReply{"HTTP/1.1 100 Continue\r\n\r\n"};

// What an accepted request hands the ingester. The body stays in the
// request's bytes (already checked to be UTF-8) all the way to the database;
// the header JSON and the event type are made while the request waits to be
// stored: on the connection's worker for a small request, otherwise on the
// ingest thread.
struct Capture
{
    QString slug;
    QString method;
    HeaderMap headers;
    QByteArray request;
    qsizetype bodyStart = 0;
    qsizetype requestSize = 0;
    QDateTime receivedAt;
    std::optional<PayloadIngester::Prepared> prepared;

    // Makes `prepared`, which takes the request's bytes over.
    void prepare();
};

struct Outcome
{
    Reply reply;
    std::optional<Capture> capture; // set only when the request is to be stored
};

// The slug that a request target names, as HTTP clients send it: the path
// (of an absolute-form target too) without its leading "/", cut before any
// "?" or "#", percent-decoded as UTF-8. Reply::malformed for an invalid
// escape or a result that isn't UTF-8; Reply::notFound for a target without
// a path, an empty slug or one that holds "/".
struct Route
{
    std::optional<QString> slug;
    Reply otherwise = Reply::notFound; // when there is no slug
};
Route routeTarget(QStringView target);

// Decides what happens to one complete request, whose header block ends
// where `headerEnd` says: a reply at once, or a capture to store for a slug
// that `slugs` may know. Takes the bytes over without copying them.
Outcome processRequest(QByteArray request, qsizetype headerEnd, SlugDirectory &slugs);

// The reply a request will get whatever its body, judged by its header
// block alone (an unknown slug, a target that can't be read); none when it
// may be stored. For a sender that waits before sending its body.
std::optional<Reply> refusalForHead(QByteArrayView headerBlock, SlugDirectory &slugs);

} // namespace velquist::listener_detail
