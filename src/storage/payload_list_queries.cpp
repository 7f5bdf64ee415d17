// SPDX-License-Identifier: MIT
#include "storage/payload_list_queries.h"

#include "core/character_cut.h"
#include "storage/record_mapping.h"

#include <QHash>

#include <limits>
#include <utility>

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

// The filter's conditions after kSummaryColumns' "appId = ?", in order.
QByteArray filterConditions(const PayloadFilter &filter)
{
    QByteArray sql;
    if (!filter.searchText.isEmpty())
        sql += " AND (body LIKE ? OR eventType LIKE ? OR method LIKE ?)";
    if (filter.filterEventType)
        sql += " AND eventType = ?";
    return sql;
}

// Binds the app and the filter from the first parameter on; returns the
// last index bound.
int bindFilter(Statement &statement, qint64 appId, const PayloadFilter &filter)
{
    int index = 0;
    statement.bind(++index, appId);
    if (!filter.searchText.isEmpty()) {
        const QString pattern = QLatin1Char('%') + filter.searchText + QLatin1Char('%');
        for (int i = 0; i < 3; ++i)
            statement.bind(++index, pattern);
    }
    if (filter.filterEventType)
        statement.bind(++index, *filter.filterEventType);
    return index;
}

// Column indexes of kSummaryColumns.
constexpr int kIdColumn = 0;
constexpr int kStatusColumn = 7;
constexpr int kResponseColumn = 8;
constexpr int kParentColumn = 9;

size_t responseDigest(const Statement &statement)
{
    return statement.isNull(kResponseColumn) ? 0 : qHash(statement.bytes(kResponseColumn), 1);
}

PayloadSummary summaryOf(Connection &db, const Statement &statement, int longerColumn)
{
    const size_t digest = responseDigest(statement);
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
    row.responseDigest = digest;
    return row;
}

} // namespace

QList<PayloadSummary> payloadSummaries(Connection &db, qint64 appId, const PayloadFilter &filter)
{
    QList<PayloadSummary> all;
    payloadSummariesInPieces(db, appId, filter, std::numeric_limits<qsizetype>::max(),
                             std::numeric_limits<qsizetype>::max(), [&all](QList<PayloadSummary> &&rows, bool) {
                                 all.append(std::move(rows));
                                 return true;
                             });
    return all;
}

void payloadSummariesInPieces(Connection &db, qint64 appId, const PayloadFilter &filter, qsizetype firstPiece,
                              qsizetype piece, const PayloadPieceSink &onPiece, const QList<PayloadSummary> &known)
{
    Statement statement = db.prepare(kSummaryColumns + filterConditions(filter) + " ORDER BY receivedAt DESC");
    bindFilter(statement, appId, filter);
    const int longerColumn = statement.columnIndex("bodyIsLonger");
    QHash<qint64, qsizetype> knownAt;
    knownAt.reserve(known.size());
    for (qsizetype i = 0; i < known.size(); ++i)
        knownAt.insert(known.at(i).id, i);
    // A stored row changes only by its forward result (and its parent, kept
    // for safety): a known row with the same ones is the same summary.
    auto reusable = [&]() -> const PayloadSummary * {
        const auto found = knownAt.constFind(statement.int64(kIdColumn));
        if (found == knownAt.cend())
            return nullptr;
        const PayloadSummary &row = known.at(*found);
        const auto optional = [&](int column) {
            return statement.isNull(column) ? std::nullopt : std::optional(statement.int64(column));
        };
        if (row.forwardStatus != optional(kStatusColumn) || row.parentId != optional(kParentColumn)
            || row.responseDigest != responseDigest(statement))
            return nullptr;
        return &row;
    };
    QList<PayloadSummary> rows;
    qsizetype wanted = firstPiece;
    while (statement.step()) {
        if (const PayloadSummary *same = known.isEmpty() ? nullptr : reusable())
            rows.append(*same);
        else
            rows.append(summaryOf(db, statement, longerColumn));
        if (rows.size() >= wanted) {
            if (!onPiece(std::exchange(rows, {}), false))
                return;
            wanted = piece;
        }
    }
    onPiece(std::move(rows), true);
}

QList<PayloadSummary> payloadSummariesWithIds(Connection &db, qint64 appId, const PayloadFilter &filter,
                                              const QList<qint64> &ids)
{
    QList<PayloadSummary> rows;
    if (ids.isEmpty())
        return rows;
    Statement statement = db.prepare(kSummaryColumns + filterConditions(filter) + " AND id = ?");
    const int idIndex = bindFilter(statement, appId, filter) + 1;
    const int longerColumn = statement.columnIndex("bodyIsLonger");
    for (const qint64 id : ids) {
        statement.reset();
        statement.bind(idIndex, id);
        if (statement.step())
            rows.append(summaryOf(db, statement, longerColumn));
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

QStringList eventTypesOfIds(Connection &db, qint64 appId, const QList<qint64> &ids)
{
    Statement statement =
        db.statement("SELECT eventType FROM payload WHERE id = ? AND appId = ? AND eventType IS NOT NULL");
    QStringList types;
    for (const qint64 id : ids) {
        statement.reset();
        statement.bindAll(id, appId);
        if (statement.step())
            types.append(statement.text(0));
    }
    return types;
}

} // namespace velquist::queries
