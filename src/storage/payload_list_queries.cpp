// SPDX-License-Identifier: MIT
#include "storage/payload_list_queries.h"

#include "core/character_cut.h"
#include "storage/record_mapping.h"

#include <QHash>

#include <algorithm>
#include <functional>

namespace velquist::queries {

namespace {

// Code points read per body for a preview; a preview that needs more (long
// runs of combining marks) reads its row again with more.
constexpr int kPrefixCodePoints = 4 * kBodyPreviewCharacters;
constexpr int kResponsePrefix = 256;

// Columns named as in the table, so the record mapping decodes them; bodies
// and responses arrive as prefixes, headers not at all.
constexpr const char *kSummaryColumns =
    "SELECT id, appId, method, '' AS headers, substr(body, 1, 480) AS body, eventType, receivedAt, "
    "forwardStatus, substr(forwardResponseBody, 1, 256) AS forwardResponseBody, parentId, "
    "length(body) > 480 AS bodyIsLonger FROM payload WHERE appId = ?";

static_assert(kPrefixCodePoints == 480 && kResponsePrefix == 256, "keep the statement's numbers in step");

QString bodyPreview(Connection &db, qint64 id, const QString &prefix, bool bodyIsLonger)
{
    QString preview = firstCharacters(prefix, kBodyPreviewCharacters);
    qint64 length = kPrefixCodePoints;
    // A preview that used the whole prefix may end inside a character or
    // miss characters: read further.
    while (bodyIsLonger && preview.size() == prefix.size()) {
        length *= 4;
        Statement longer = db.statement("SELECT substr(body, 1, ?), length(body) > ? FROM payload WHERE id = ?");
        longer.bindAll(length, length, id);
        if (!longer.step())
            break;
        const QString text = longer.text(0);
        bodyIsLonger = longer.int64(1) != 0;
        preview = firstCharacters(text, kBodyPreviewCharacters);
        if (preview.size() < text.size() || !bodyIsLonger)
            break;
    }
    return preview;
}

} // namespace

QList<PayloadSummary> payloadSummaries(Connection &db, qint64 appId, const PayloadFilter &filter,
                                       const QHash<qint64, PayloadSummary> *known)
{
    QByteArray sql = kSummaryColumns;
    if (!filter.searchText.isEmpty())
        sql += " AND (body LIKE ? OR eventType LIKE ? OR method LIKE ?)";
    if (filter.filterEventType)
        sql += " AND eventType = ?";
    sql += " ORDER BY receivedAt DESC";
    Statement statement = db.prepare(sql);
    int index = 0;
    statement.bind(++index, appId);
    if (!filter.searchText.isEmpty()) {
        const QString pattern = QLatin1Char('%') + filter.searchText + QLatin1Char('%');
        for (int i = 0; i < 3; ++i)
            statement.bind(++index, pattern);
    }
    if (filter.filterEventType)
        statement.bind(++index, *filter.filterEventType);

    QList<PayloadSummary> rows;
    const int longerColumn = statement.columnIndex("bodyIsLonger");
    while (statement.step()) {
        if (known) {
            // Columns in the order of kSummaryColumns.
            const auto found = known->constFind(statement.int64(0));
            if (found != known->constEnd()) {
                const std::optional<qint64> status =
                    statement.isNull(7) ? std::nullopt : std::optional(statement.int64(7));
                const size_t digest = statement.isNull(8) ? 0 : qHash(statement.text(8), 1);
                const std::optional<qint64> parent =
                    statement.isNull(9) ? std::nullopt : std::optional(statement.int64(9));
                if (found->forwardStatus == status && found->responseDigest == digest && found->parentId == parent) {
                    rows.append(*found);
                    continue;
                }
            }
        }
        const Payload payload = decodePayload(statement);
        PayloadSummary row;
        row.id = payload.id.value_or(0);
        row.appId = payload.appId;
        row.method = payload.method;
        row.eventType = payload.eventType;
        row.receivedAt = payload.receivedAt;
        row.forwardStatus = payload.forwardStatus;
        row.parentId = payload.parentId;
        row.bodyPreview = bodyPreview(db, row.id, payload.body, statement.int64(longerColumn) != 0);
        row.responseDigest = payload.forwardResponseBody ? qHash(*payload.forwardResponseBody, 1) : 0;
        rows.append(std::move(row));
    }
    return rows;
}

QStringList eventTypes(Connection &db, qint64 appId)
{
    Statement statement = db.statement(
        "SELECT DISTINCT eventType FROM payload WHERE appId = ? AND eventType IS NOT NULL ORDER BY eventType");
    statement.bindAll(appId);
    QStringList types;
    while (statement.step())
        types.append(statement.text(0));
    return types;
}

PayloadListProbe payloadListProbe(Connection &db, qint64 appId, const QList<qint64> &pendingIds)
{
    PayloadListProbe probe;
    Statement totals = db.statement("SELECT count(*), coalesce(max(id), 0) FROM payload "
                                    "INDEXED BY idx_payload_appId_receivedAt WHERE appId = ?");
    totals.bindAll(appId);
    if (totals.step()) {
        probe.count = totals.int64(0);
        probe.maxId = totals.int64(1);
    }
    Statement forwarded = db.statement("SELECT forwardStatus IS NOT NULL FROM payload WHERE id = ?");
    for (const qint64 id : pendingIds) {
        forwarded.reset();
        forwarded.bindAll(id);
        if (forwarded.step() && forwarded.int64(0) != 0)
            ++probe.forwardedAmongPending;
    }
    return probe;
}

QList<qint64> pendingForwardIds(const QList<PayloadSummary> &rows)
{
    constexpr qsizetype kWatched = 64;
    QList<qint64> ids;
    for (const PayloadSummary &row : rows) {
        if (!row.forwardStatus)
            ids.append(row.id);
    }
    std::sort(ids.begin(), ids.end(), std::greater<>());
    ids.resize(std::min(ids.size(), kWatched));
    return ids;
}

} // namespace velquist::queries
