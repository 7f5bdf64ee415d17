// SPDX-License-Identifier: MIT
#pragma once

// The payload list's reads: small rows for the list (the detail pane reads a
// whole row by key), all of an app's or only those of some ids, and the
// event types of an app.

#include "core/records.h"
#include "storage/sqlite.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QStringList>

#include <functional>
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
} // namespace velquist
// Its members move by memory copy, so long lists insert in the middle fast.
Q_DECLARE_TYPEINFO(velquist::PayloadSummary, Q_RELOCATABLE_TYPE);
namespace velquist {

struct PayloadFilter
{
    QString searchText; // LIKE "%text%" on body, eventType or method; empty = all
    std::optional<QString> filterEventType; // none = all event types
};

namespace queries {

inline constexpr int kBodyPreviewCharacters = 120;

// The app's payloads that pass the filter, newest first ("receivedAt DESC"),
// with the same conditions as the full-row query; each body is read only
// as far as its preview needs.
QList<PayloadSummary> payloadSummaries(Connection &db, qint64 appId, const PayloadFilter &filter);

// The same rows handed over in pieces as they are read: the first
// `firstPiece` rows, then pieces of up to `piece` rows; the last piece is
// marked (and may be empty). `onPiece` returns false to stop reading.
// Rows of `known` (an earlier read of the app) whose forward result is
// unchanged are taken from there instead of being decoded again.
using PayloadPieceSink = std::function<bool(QList<PayloadSummary> &&rows, bool last)>;
void payloadSummariesInPieces(Connection &db, qint64 appId, const PayloadFilter &filter, qsizetype firstPiece,
                              qsizetype piece, const PayloadPieceSink &onPiece,
                              const QList<PayloadSummary> &known = {});

// The rows among `ids` that belong to the app and pass the filter, in the
// order of `ids`.
QList<PayloadSummary> payloadSummariesWithIds(Connection &db, qint64 appId, const PayloadFilter &filter,
                                              const QList<qint64> &ids);

// "SELECT DISTINCT eventType FROM payload WHERE appId = ? AND eventType IS NOT
// NULL ORDER BY eventType".
QStringList eventTypes(Connection &db, qint64 appId);

// The event types of the rows among `ids` that belong to the app (NULL ones
// left out).
QStringList eventTypesOfIds(Connection &db, qint64 appId, const QList<qint64> &ids);

} // namespace queries

} // namespace velquist
