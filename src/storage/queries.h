// SPDX-License-Identifier: MIT
#pragma once

// Statements on the two tables that several components share. Each runs on
// the connection it is given, inside the caller's transaction.

#include "core/records.h"
#include "storage/sqlite.h"

#include <QHash>
#include <QList>

namespace velquist {

namespace queries {

// All apps, oldest first ("SELECT * FROM app ORDER BY createdAt").
QList<WebhookApp> allApps(Connection &db);
std::optional<WebhookApp> appById(Connection &db, qint64 id);
// Case-sensitive, like the column's default collation.
std::optional<WebhookApp> appBySlug(Connection &db, const QString &slug);
// Writes every field; the id is the database's unless the record holds one.
qint64 insertApp(Connection &db, const WebhookApp &app);

// Every app's slug, in no defined order.
QList<QString> appSlugs(Connection &db);
// SQLite's data version of `db`: it moves whenever another connection (this
// program's or another's) has committed since the last time it was read.
qint64 dataVersion(Connection &db);

// What storing a capture needs of the app with `slug` (matched like
// appBySlug), read without decoding the rest of its row.
struct CaptureTarget
{
    qint64 appId = 0;
    QString name;
    bool isForwardingEnabled = false;
    std::optional<QString> localUrl;
};
std::optional<CaptureTarget> captureTargetBySlug(Connection &db, const QString &slug);

// Capture targets by slug (none: no app has it), kept between the writes
// that store captures and read again once the database may have changed:
// after any other change made through the writer connection (the settings
// sheet, a switch, a deletion) or a commit of another connection (another
// program). Use it inside writes on one connection only, and call
// insertedOwnRow() right after the capture's insert.
class CaptureTargets
{
public:
    std::optional<CaptureTarget> lookup(Connection &db, const QString &slug);
    void insertedOwnRow(Connection &db) { m_totalChanges = db.totalChanges(); }

private:
    // Slugs that no app has come from anyone; the map stays small.
    static constexpr qsizetype maxKept = 64;
    QHash<QString, std::optional<CaptureTarget>> m_targets;
    qint64 m_totalChanges = -1;
    qint64 m_dataVersion = -1;
};

// A new captured payload with its large texts as UTF-8, bound as they are:
// the body stays in the bytes it arrived in. The forward columns and
// `parentId` are NULL.
struct CapturedPayload
{
    qint64 appId = 0;
    QString method;
    QByteArray headers; // the stored header JSON
    QByteArray bodyBytes; // the body is these bytes from `bodyStart` on
    qsizetype bodyStart = 0;
    std::optional<QString> eventType;
    QDateTime receivedAt;

    QByteArrayView body() const { return QByteArrayView(bodyBytes).sliced(bodyStart); }
};
// The new payload's id.
qint64 insertCapturedPayload(Connection &db, const CapturedPayload &payload);

// A stored request as its stored bytes, to send it on unchanged.
struct StoredRequest
{
    QString method;
    QByteArray headers; // the stored header JSON
    QByteArray body;
};
// Nothing when the row is gone or a column is NULL.
std::optional<StoredRequest> storedRequestById(Connection &db, qint64 id);

std::optional<Payload> payloadById(Connection &db, qint64 id);
// A payload with its body left empty, and the body's length in characters:
// cheap however large the body is.
struct PayloadHead
{
    Payload payload;
    qint64 bodyLength = 0;
};
std::optional<PayloadHead> payloadHeadById(Connection &db, qint64 id);
// Writes every column but `id`, which the database assigns and this returns.
qint64 insertPayload(Connection &db, const Payload &payload);
void updateForwardResult(Connection &db, qint64 payloadId, qint64 status, const std::optional<QString> &body,
                         const std::optional<QString> &headers);

// The first payload of a replay family, reached from any member through
// `parentId`; none when the id names no payload. The ancestor walk stops at
// the first id it meets twice, so a hand-edited cycle can't hang it (at most
// as many steps as the table has rows).
struct ReplayChainRoot
{
    qint64 id;
    bool inCycle; // only possible in a hand-edited file
};
std::optional<ReplayChainRoot> replayChainRoot(Connection &db, qint64 payloadId);

// The family of `root` as rows of "SELECT payload.*" (or, for summaries, the
// same columns with the large texts left empty), oldest first, bound and ready
// to step: the root and everything that descends from it, a cycle's members
// without repeats.
enum class ChainColumns { all, summaries };
Statement replayChainRows(Connection &db, const ReplayChainRoot &root, ChainColumns columns = ChainColumns::all);

// The replay family of a payload as records; empty when the id names no payload.
QList<Payload> replayChain(Connection &db, qint64 payloadId);
// The same family with `headers` and `body` empty and no forward response
// texts: what a list of the family shows.
QList<Payload> replayChainSummaries(Connection &db, qint64 payloadId);

} // namespace queries

} // namespace velquist
