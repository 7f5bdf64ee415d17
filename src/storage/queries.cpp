// SPDX-License-Identifier: MIT
#include "storage/queries.h"

#include "storage/record_mapping.h"

#include <QSet>

#include <string>

namespace velquist::queries {

// fetchAll decodes each row with decodeApp, so one row that can't be decoded throws and fails the
// whole list.
QList<WebhookApp> allApps(Connection &db)
{
    Statement statement = db.statement("SELECT * FROM app ORDER BY createdAt");
    return fetchAll(statement, decodeApp);
}

std::optional<WebhookApp> appById(Connection &db, qint64 id)
{
    Statement statement = db.statement("SELECT * FROM app WHERE id = ?");
    statement.bindAll(id);
    // No row means no app has this id.
    if (!statement.step())
        return std::nullopt;
    return decodeApp(statement);
}

std::optional<WebhookApp> appBySlug(Connection &db, const QString &slug)
{
    Statement statement = db.statement("SELECT * FROM app WHERE slug = ? LIMIT 1");
    statement.bindAll(slug);
    if (!statement.step())
        return std::nullopt;
    return decodeApp(statement);
}

// The statement has no ORDER BY, so callers must not rely on the order of the slugs.
QList<QString> appSlugs(Connection &db)
{
    Statement statement = db.statement("SELECT slug FROM app");
    QList<QString> slugs;
    while (statement.step())
        slugs.append(statement.text(0));
    return slugs;
}

qint64 dataVersion(Connection &db)
{
    Statement version = db.statement("PRAGMA data_version");
    return version.step() ? version.int64(0) : -1;
}

std::optional<CaptureTarget> captureTargetBySlug(Connection &db, const QString &slug)
{
    // Selects only the four columns decodeCaptureTarget reads; a NULL id there decodes as none.
    Statement statement =
        db.statement("SELECT id, name, isForwardingEnabled, localUrl FROM app WHERE slug = ? LIMIT 1");
    statement.bindAll(slug);
    if (!statement.step())
        return std::nullopt;
    return decodeCaptureTarget(statement);
}

std::optional<CaptureTarget> CaptureTargets::lookup(Connection &db, const QString &slug)
{
    // The data version moves with every commit of another connection; this
    // connection's own changes move its count of changed rows.
    const qint64 version = dataVersion(db);
    // Any change since the last call empties the map: a commit elsewhere moves the data version,
    // and a write on this connection moves totalChanges. A version below zero also empties it, so
    // an unreadable version never serves a kept entry.
    if (version != m_dataVersion || db.totalChanges() != m_totalChanges || version < 0) {
        m_targets.clear();
        m_dataVersion = version;
        m_totalChanges = db.totalChanges();
    }
    // A kept entry may be an empty optional, which answers "no app has this slug" without a query.
    if (const auto kept = m_targets.constFind(slug); kept != m_targets.cend())
        return *kept;
    // Misses are stored as well as hits, so a slug that keeps arriving without an app costs one
    // query until the next change.
    std::optional<CaptureTarget> target = captureTargetBySlug(db, slug);
    // Past maxKept entries the whole map is dropped rather than one entry evicted. For example,
    // the 65th distinct slug empties the map and becomes its only entry.
    if (m_targets.size() >= maxKept)
        m_targets.clear();
    m_targets.insert(slug, target);
    return target;
}

qint64 insertApp(Connection &db, const WebhookApp &app)
{
    Statement statement =
        db.statement("INSERT INTO app (id, name, slug, appType, relayId, relayUrl, baseRelayId, localUrl, isListening, "
                     "isForwardingEnabled, cloudStatus, createdAt) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // storedText turns the enumerations into the texts that decodeApp reads back through
    // appTypeFromStoredText and cloudStatusFromStoredText.
    statement.bindAll(app.id, app.name, app.slug, storedText(app.appType), app.relayId, app.relayUrl, app.baseRelayId,
                      app.localUrl, app.isListening, app.isForwardingEnabled, storedText(app.cloudStatus),
                      app.createdAt);
    statement.execute();
    // When app.id held a value, lastInsertRowId returns that same id; otherwise it returns the one
    // the database chose.
    return db.lastInsertRowId();
}

std::optional<Payload> payloadById(Connection &db, qint64 id)
{
    Statement statement = db.statement("SELECT * FROM payload WHERE id = ?");
    statement.bindAll(id);
    if (!statement.step())
        return std::nullopt;
    return decodePayload(statement);
}

qint64 insertPayload(Connection &db, const Payload &payload)
{
    Statement statement =
        db.statement("INSERT INTO payload (appId, method, headers, body, eventType, receivedAt, forwardStatus, "
                     "forwardResponseBody, forwardResponseHeaders, parentId) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    statement.bindAll(payload.appId, payload.method, payload.headers, payload.body, payload.eventType,
                      payload.receivedAt, payload.forwardStatus, payload.forwardResponseBody,
                      payload.forwardResponseHeaders, payload.parentId);
    statement.execute();
    return db.lastInsertRowId();
}

qint64 insertCapturedPayload(Connection &db, const CapturedPayload &payload)
{
    Statement statement =
        db.statement("INSERT INTO payload (appId, method, headers, body, eventType, receivedAt, forwardStatus, "
                     "forwardResponseBody, forwardResponseHeaders, parentId) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // bindAll fills parameters 1 to 3, and the later ones are bound by their 1-based index; the
    // body is bound from the slice that body() gives, starting at bodyStart.
    statement.bindAll(payload.appId, payload.method, payload.headers);
    statement.bind(4, payload.body(), payload.bodyBytes);
    statement.bind(5, payload.eventType);
    statement.bind(6, payload.receivedAt);
    // Parameters 7 to 10 are forwardStatus, forwardResponseBody, forwardResponseHeaders and
    // parentId, all NULL for a fresh capture.
    for (int index = 7; index <= 10; ++index)
        statement.bind(index, nullptr);
    statement.execute();
    return db.lastInsertRowId();
}

std::optional<StoredRequest> storedRequestById(Connection &db, qint64 id)
{
    Statement row = db.statement("SELECT method, headers, body FROM payload WHERE id = ?");
    row.bindAll(id);
    // A NULL in any of method, headers or body gives none rather than a partial request.
    if (!row.step() || row.isNull(0) || row.isNull(1) || row.isNull(2))
        return std::nullopt;
    return StoredRequest{row.text(0), row.bytes(1).toByteArray(), row.bytes(2).toByteArray()};
}

void updateForwardResult(Connection &db, qint64 payloadId, qint64 status, const std::optional<QString> &body,
                         const std::optional<QString> &headers)
{
    // An id that matches no row changes nothing and reports nothing.
    Statement statement = db.statement(
        "UPDATE payload SET forwardStatus = ?, forwardResponseBody = ?, forwardResponseHeaders = ? WHERE id = ?");
    statement.bindAll(status, body, headers, payloadId);
    statement.execute();
}

std::optional<ReplayChainRoot> replayChainRoot(Connection &db, qint64 payloadId)
{
    // One prepared statement serves every step of the walk; reset() before each new bind is what
    // lets it be stepped again.
    Statement parentOf = db.statement("SELECT parentId FROM payload WHERE id = ?");
    // The starting id is in `seen` from the start, so a cycle leading back to it is caught.
    QSet<qint64> seen{payloadId};
    qint64 root = payloadId;
    for (;;) {
        parentOf.reset();
        parentOf.bindAll(root);
        if (!parentOf.step()) {
            // An unknown id has no family, even if a hand-edited row still
            // names it as its parent.
            if (root == payloadId)
                return std::nullopt;
            // A parent that an earlier row names but that no longer exists becomes the root. The
            // recursive query seeds with that id, finds no row for it, yet still reaches every row
            // naming it as parent, so the orphaned siblings stay one family.
            return ReplayChainRoot{root, false};
        }
        if (parentOf.isNull(0))
            return ReplayChainRoot{root, false};
        root = parentOf.int64(0);
        // For example, if 5's parent is 3 and 3's parent is 5, then starting at 5 the walk goes to
        // 3 (added to seen), then to 5, which is already seen, and the result is {5, inCycle =
        // true}.
        if (seen.contains(root))
            return ReplayChainRoot{root, true};
        seen.insert(root);
    }
}

Statement replayChainRows(Connection &db, const ReplayChainRoot &root, ChainColumns columns)
{
    // A root whose parent is NULL or missing can't reach a cycle (every row has
    // one parent), so the plain recursion ends. Inside a cycle, UNION drops
    // the rows already produced and so ends the recursion too.
    static const auto text = [](const char *unionKind, const char *selected) {
        // `SELECT ?` seeds chain with the root id; each recursive step adds the rows whose
        // parentId is already in chain. Rows with equal receivedAt come in no defined order.
        return std::string("    WITH RECURSIVE chain(id) AS (\n"
                           "        SELECT ?\n        ")
            + unionKind
            + "\n        SELECT p.id FROM payload p JOIN chain c ON p.parentId = c.id\n"
              "    )\n"
              "    SELECT "
            + selected
            + " FROM payload\n"
              "    JOIN chain ON payload.id = chain.id\n"
              "    ORDER BY payload.receivedAt ASC";
    };
    // The summaries leave the large texts out (empty), so a family of large
    // bodies reads as fast as one of small ones.
    static const char *const summaryColumns =
        "payload.id, payload.appId, payload.method, '' AS headers, '' AS body, payload.eventType, "
        "payload.receivedAt, payload.forwardStatus, NULL AS forwardResponseBody, NULL AS forwardResponseHeaders, "
        "payload.parentId";
    // The four texts are built once, then indexed as [summaries][inCycle]; UNION ALL is used only
    // where no cycle can repeat a row.
    static const std::string statements[2][2] = {
        {text("UNION ALL", "payload.*"), text("UNION", "payload.*")},
        {text("UNION ALL", summaryColumns), text("UNION", summaryColumns)},
    };
    Statement statement = db.statement(statements[columns == ChainColumns::summaries][root.inCycle].c_str());
    statement.bindAll(root.id);
    return statement;
}

QList<Payload> replayChain(Connection &db, qint64 payloadId)
{
    const std::optional<ReplayChainRoot> root = replayChainRoot(db, payloadId);
    if (!root)
        return {};
    // Uses the default ChainColumns::all, so full bodies and forward texts are read.
    Statement statement = replayChainRows(db, *root);
    return fetchAll(statement, decodePayload);
}

std::optional<PayloadHead> payloadHeadById(Connection &db, qint64 id)
{
    // bodyLength is stored ahead of the body: the body's pages aren't read.
    Statement row = db.statement("SELECT id, appId, method, headers, '' AS body, eventType, receivedAt, forwardStatus, "
                                 "forwardResponseBody, forwardResponseHeaders, parentId, bodyLength "
                                 "FROM payload WHERE id = ?");
    row.bindAll(id);
    if (!row.step())
        return std::nullopt;
    // decodePayload finds columns by name and ignores column 11 (bodyLength); a NULL bodyLength
    // reads as 0.
    return PayloadHead{decodePayload(row), row.isNull(11) ? 0 : row.int64(11)};
}

QList<Payload> replayChainSummaries(Connection &db, qint64 payloadId)
{
    const std::optional<ReplayChainRoot> root = replayChainRoot(db, payloadId);
    if (!root)
        return {};
    // The '' headers and body satisfy decodePayload's required text columns, and the NULL forward
    // texts decode as none.
    Statement statement = replayChainRows(db, *root, ChainColumns::summaries);
    return fetchAll(statement, decodePayload);
}

} // namespace velquist::queries
