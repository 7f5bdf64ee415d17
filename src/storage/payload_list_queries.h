// SPDX-License-Identifier: MIT
#pragma once

// The payload list's reads: small rows for the list (the detail pane reads a
// whole row by key), the event types of an app, and a cheap probe that tells
// whether a re-fetch can change the list at all.

#include "core/records.h"
#include "storage/sqlite.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QStringList>

#include <optional>

namespace velquist {

// What the list shows of one payload, and what tells a changed row apart.
struct PayloadSummary
{
    qint64 id = 0;
    qint64 appId = 0;
    QString method;
    std::optional<QString> eventType;
    QDateTime receivedAt;
    std::optional<qint64> forwardStatus;
    std::optional<qint64> parentId;
    // The first characters of the body, as the row shows them.
    QString bodyPreview;
    // Stands for the forward response, which the list doesn't show but
    // whose arrival changes the row.
    size_t responseDigest = 0;

    bool isReplay() const { return parentId.has_value(); }

    friend bool operator==(const PayloadSummary &, const PayloadSummary &) = default;
};

struct PayloadFilter
{
    QString searchText; // LIKE "%text%" on body, eventType or method; empty = all
    std::optional<QString> filterEventType; // none = all event types
};

// What a commit must change before the app's list can change: rows come
// and go (count, newest id; ids are never reused), or a listed row without a
// forward result gets one. Rows are never edited otherwise.
struct PayloadListProbe
{
    qint64 count = 0;
    qint64 maxId = 0;
    qint64 forwardedAmongPending = 0;

    friend bool operator==(const PayloadListProbe &, const PayloadListProbe &) = default;
};

namespace queries {

inline constexpr int kBodyPreviewCharacters = 120;

// The app's payloads that pass the filter, newest first ("receivedAt DESC"),
// with the same conditions as the full-row query; each body is read only
// as far as its preview needs.
// Rows of `known` (by id, from an earlier fetch) are reused while their
// forward result and parent are unchanged, which saves decoding them again.
QList<PayloadSummary> payloadSummaries(Connection &db, qint64 appId, const PayloadFilter &filter,
                                       const QHash<qint64, PayloadSummary> *known = nullptr);

// "SELECT DISTINCT eventType FROM payload WHERE appId = ? AND eventType IS NOT
// NULL ORDER BY eventType".
QStringList eventTypes(Connection &db, qint64 appId);

// Count and newest id of the app's rows (from the index alone), and how many
// of `pendingIds` now have a forward result.
PayloadListProbe payloadListProbe(Connection &db, qint64 appId, const QList<qint64> &pendingIds);

// The ids of the newest listed rows without a forward result: a forward
// result is written right after its row's insert, so those are the rows a
// result can still arrive for while nothing else changes.
QList<qint64> pendingForwardIds(const QList<PayloadSummary> &rows);

} // namespace queries

} // namespace velquist
