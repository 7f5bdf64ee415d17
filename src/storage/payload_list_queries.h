// SPDX-License-Identifier: MIT
#pragma once

// The payload list's reads: the ids of an app's list in order, the small
// rows the list shows for some ids (the detail pane reads a whole row by
// key), and the event types of an app. Each runs on the connection it is
// given (a reader, off the GUI thread), inside the caller's transaction.
//
// The list of an app is its payloads that pass a PayloadFilter, newest first:
// ordered by receivedAt descending, then by id descending (rows received at
// the same instant, newest stored first). The filter's search is LIKE
// '%text%' on body, eventType or method: "%" and "_" in the text are
// wildcards, ASCII letters match either case, other letters only their own.
// Searches of a run of three or more characters between wildcards use the
// trigram index (storage/search_index.h) to read only the rows that can
// match; the result is the same. Listing reads the stored preview and length
// of each body (migration "v5"), never the body.
//
// A model that keeps only ids reads them with payloadListIdsInPieces() (or
// page by page with payloadListIdPage()), loads the rows near its viewport
// with payloadListRows(), and after a commit asks payloadSummariesWithIds()
// which of the changed rows are in its list now, and payloadListPosition()
// where a new one goes.

#include "core/payload_summary.h"
#include "core/records.h"
#include "storage/sqlite.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QStringList>

#include <functional>
#include <optional>
#include <variant>

namespace velquist {

struct PayloadFilter
{
    QString searchText; // LIKE "%text%" on body, eventType or method; empty = all
    std::optional<QString> filterEventType; // none = all event types

    friend bool operator==(const PayloadFilter &, const PayloadFilter &) = default;
};

// A position in an app's list, to read on after it: the row's id and its
// receivedAt as stored (text, or a number of seconds).
struct PayloadListCursor
{
    qint64 id = 0;
    std::variant<QByteArray, qint64, double> receivedAt;

    friend bool operator==(const PayloadListCursor &, const PayloadListCursor &) = default;
};

// One page of ids; `next` continues after its last row (none: the list ends).
struct PayloadIdPage
{
    QList<qint64> ids;
    std::optional<PayloadListCursor> next;
};

namespace queries {

// Characters the row shows of a body.
inline constexpr int kBodyPreviewCharacters = 120;
// Code points of the body stored in column bodyPreview (migration "v5").
inline constexpr int kStoredPreviewCodePoints = 240;

// --- Ids in list order -------------------------------------------------------

// All ids of the app's list.
QList<qint64> payloadListIds(Connection &db, qint64 appId, const PayloadFilter &filter);

// The same ids handed over as they are read: the first `firstPiece` ids
// (the first screen, at once), then pieces of up to `piece`; the last piece
// is marked (and may be empty). `onPiece` returns false to stop reading.
using PayloadIdSink = std::function<bool(QList<qint64> &&ids, bool last)>;
void payloadListIdsInPieces(Connection &db, qint64 appId, const PayloadFilter &filter, qsizetype firstPiece,
                            qsizetype piece, const PayloadIdSink &onPiece);

// Up to `limit` ids of the list from the start, or after `after` (a cursor of
// an earlier page; it stays valid when that row has been deleted since).
PayloadIdPage payloadListIdPage(Connection &db, qint64 appId, const PayloadFilter &filter,
                                const std::optional<PayloadListCursor> &after, qsizetype limit);

// Where row `id` stands in the app's list: how many rows of the list come
// before it; none when the row isn't in the list. Cheap for rows near the
// top, where new captures land (it counts the rows before).
std::optional<qsizetype> payloadListPosition(Connection &db, qint64 appId, const PayloadFilter &filter, qint64 id);

// --- Rows --------------------------------------------------------------------

// The list rows of `ids`, in the order of `ids`; ids with no row are left out.
// Reads no body: each preview comes from the stored first characters.
QList<PayloadSummary> payloadListRows(Connection &db, const QList<qint64> &ids);

// The app's list as rows (every row read; a model that keeps only ids reads
// far less with the functions above).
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
// order of `ids` (each checked on its own row, so for a few ids).
QList<PayloadSummary> payloadSummariesWithIds(Connection &db, qint64 appId, const PayloadFilter &filter,
                                              const QList<qint64> &ids);

// --- Event types -------------------------------------------------------------

// "SELECT DISTINCT eventType FROM payload WHERE appId = ? AND eventType IS NOT
// NULL ORDER BY eventType".
QStringList eventTypes(Connection &db, qint64 appId);

// The event types of the rows among `ids` that belong to the app (NULL ones
// left out).
QStringList eventTypesOfIds(Connection &db, qint64 appId, const QList<qint64> &ids);

} // namespace queries

} // namespace velquist
