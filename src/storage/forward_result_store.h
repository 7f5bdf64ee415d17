// SPDX-License-Identifier: MIT
#pragma once

#include "core/header_json.h"

#include <QString>

#include <optional>

namespace velquist {

class Connection;

// How a forward's outcome is kept on its payload row, the same for captures,
// the desktop replays and velquist-mcp's replays: the response body cut to
// its first 32768 characters as the user sees them (grapheme clusters, never
// bytes or UTF-16 units), and the response headers as header JSON, or NULL
// when they can't be encoded.
struct StoredForwardResult
{
    static constexpr qsizetype kResponseCharacters = 32768;

    qint64 status = -1;
    QString body;
    std::optional<QString> headers;

    static StoredForwardResult of(qint64 status, const QString &responseBody, const HeaderMap &responseHeaders);
};

namespace queries {
// "UPDATE payload SET forwardStatus, forwardResponseBody,
// forwardResponseHeaders WHERE id"; a row deleted meanwhile changes nothing.
void storeForwardResult(Connection &db, qint64 payloadId, const StoredForwardResult &result);
} // namespace queries

} // namespace velquist
