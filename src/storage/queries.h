#pragma once

// Statements on the two tables that several components share. Each runs on
// the connection it is given, inside the caller's transaction.

#include "core/records.h"
#include "storage/sqlite.h"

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

std::optional<Payload> payloadById(Connection &db, qint64 id);
// Writes every column but `id`, which the database assigns and this returns.
qint64 insertPayload(Connection &db, const Payload &payload);
void updateForwardResult(Connection &db, qint64 payloadId, qint64 status, const std::optional<QString> &body,
                         const std::optional<QString> &headers);

// The replay family of a payload, oldest first: the root reached through
// `parentId` and everything that descends from it. Empty when the id names no
// payload. The ancestor walk stops at the first id it meets twice, so a
// hand-edited cycle can't hang it (at most as many steps as the table has
// rows), and the family of a cycle is then collected without repeats.
QList<Payload> replayChain(Connection &db, qint64 payloadId);

} // namespace queries

} // namespace velquist
