// SPDX-License-Identifier: MIT
#include "storage/payload_list_queries.h"

#include "core/character_cut.h"
#include "storage/record_mapping.h"
#include "storage/search_index.h"

#include <QHash>

#include <limits>
#include <optional>
#include <utility>
#include <variant>

namespace velquist::queries {

namespace {

// Code points read per body for a preview: the stored prefix. A preview that
// needs more (long runs of combining marks) reads its row's body.
constexpr int kPrefixCodePoints = kStoredPreviewCodePoints;
// Characters of forwardResponseBody read per row; the response digest is taken over this prefix
// only.
constexpr int kResponsePrefix = 256;

// Columns named as in the table, so the record mapping decodes them; bodies
// and responses arrive as prefixes, headers not at all.
constexpr const char *kSummaryColumns =
    "SELECT id, appId, method, '' AS headers, bodyPreview AS body, eventType, receivedAt, "
    "forwardStatus, substr(forwardResponseBody, 1, 256) AS forwardResponseBody, parentId, "
    "bodyLength > 240 AS bodyIsLonger";

// The statement spells out 240 (bodyLength > 240) and 256 (substr) as literals, so the build fails
// here until both constants match them.
static_assert(kPrefixCodePoints == 240 && kResponsePrefix == 256, "keep the statement's numbers in step");

// Newest first, with id breaking ties among equal receivedAt values; the cursor and position
// conditions below depend on exactly this order.
constexpr const char *kListOrder = " ORDER BY receivedAt DESC, id DESC";

// Reads four times more each round (240, then 960, 3840, 15360 code points) until the preview
// stops short of the text read or the body has no more; a vanished row ends the loop.
QString bodyPreview(Connection &db, qint64 id, const QString &prefix, bool bodyIsLonger)
{
    QString text = prefix;
    QString preview = firstCharacters(text, kBodyPreviewCharacters);
    qint64 length = kPrefixCodePoints;
    // A preview that used all the text read may end inside a character or
    // miss characters: read further.
    while (bodyIsLonger && preview.size() == text.size()) {
        length *= 4;
        // The length is bound twice: once as substr's count and once to learn whether the body
        // runs past what this round read.
        Statement longer = db.statement("SELECT substr(body, 1, ?), length(body) > ? FROM payload WHERE id = ?");
        longer.bindAll(length, length, id);
        if (!longer.step())
            break;
        text = longer.text(0);
        bodyIsLonger = longer.int64(1) != 0;
        preview = firstCharacters(text, kBodyPreviewCharacters);
    }
    return preview;
}

// The FROM and WHERE clauses of an app's list under a filter, and their
// values: the app, the event type, then the search (the rows the trigram
// index names, then the LIKE that decides). With few candidates the read
// starts from them; otherwise it walks the list's index. eventType and method
// are tried before the body, so a row they match needn't load its body.
class ListConditions
{
public:
    // skip builds no trigram candidates, for reads that test one row, where the LIKE alone
    // decides.
    enum class Index { use, skip };

    ListConditions(Connection &db, qint64 appId, const PayloadFilter &filter, Index index = Index::use)
        : m_appId(appId), m_filter(filter)
    {
        // Candidates are looked up only for a non-empty search that may use the index; an empty
        // search adds no search clause at all.
        if (!filter.searchText.isEmpty() && index == Index::use)
            m_candidates.emplace(db, filter.searchText);
    }

    // " FROM ... WHERE ..."; columns are payload's, unqualified.
    QByteArray sql() const
    {
        // With few candidates the read starts from their source, and CROSS JOIN keeps SQLite from
        // reordering the join; otherwise the candidates become a condition on id while the list's
        // index is walked.
        const bool fromCandidates = m_candidates && m_candidates->few();
        QByteArray sql = fromCandidates
            ? " FROM " + m_candidates->source() + " AS c CROSS JOIN payload ON payload.id = c.cid"
            : QByteArray(" FROM payload");
        sql += " WHERE appId = ?";
        if (m_filter.filterEventType)
            sql += " AND eventType = ?";
        if (!m_filter.searchText.isEmpty()) {
            if (m_candidates && !fromCandidates)
                sql += m_candidates->condition("id");
            // The LIKE runs even on candidates, which only narrow the rows; SQLite's LIKE ignores
            // case for ASCII letters only.
            sql += " AND (eventType LIKE ? OR method LIKE ? OR body LIKE ?)";
        }
        return sql;
    }

    // Binds from the first parameter on; returns the next index.
    int bind(Statement &statement) const
    {
        // Must follow sql()'s placeholder order: the candidate source sits in FROM, so its values
        // come before the app id, event type, candidate condition and patterns.
        int index = 1;
        const bool fromCandidates = m_candidates && m_candidates->few();
        if (fromCandidates)
            index = m_candidates->bindSource(statement, index);
        statement.bind(index++, m_appId);
        if (m_filter.filterEventType)
            statement.bind(index++, *m_filter.filterEventType);
        if (!m_filter.searchText.isEmpty()) {
            if (m_candidates && !fromCandidates)
                index = m_candidates->bind(statement, index);
            // The search text sits inside % wildcards, so it matches anywhere in each of the three
            // columns.
            const QString pattern = QLatin1Char('%') + m_filter.searchText + QLatin1Char('%');
            for (int i = 0; i < 3; ++i)
                statement.bind(index++, pattern);
        }
        return index;
    }

private:
    qint64 m_appId;
    const PayloadFilter &m_filter;
    std::optional<search::Candidates> m_candidates;
};

// Column indexes of kSummaryColumns.
constexpr int kIdColumn = 0;
// These must follow kSummaryColumns: 7 is forwardStatus, 8 the response prefix, 9 parentId.
constexpr int kStatusColumn = 7;
constexpr int kResponseColumn = 8;
constexpr int kParentColumn = 9;

size_t responseDigest(const Statement &statement)
{
    // NULL responses digest to 0; others hash the raw bytes of the 256-character prefix with seed
    // 1.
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
    // The body column carries only the stored preview prefix; bodyIsLonger tells bodyPreview
    // whether reading further can help.
    row.bodyPreview = bodyPreview(db, row.id, payload.body, statement.int64(longerColumn) != 0);
    row.responseDigest = digest;
    return row;
}

// Keeps receivedAt in SQLite's storage class for it: bound back as another class it would compare
// differently, since SQLite orders numbers before text and blobs.
PayloadListCursor cursorOf(const Statement &statement, int idColumn, int receivedAtColumn)
{
    PayloadListCursor cursor;
    cursor.id = statement.int64(idColumn);
    switch (statement.columnType(receivedAtColumn)) {
    case Statement::ColumnType::integer:
        cursor.receivedAt = statement.int64(receivedAtColumn);
        break;
    case Statement::ColumnType::real:
        cursor.receivedAt = statement.real(receivedAtColumn);
        break;
    default:
        cursor.receivedAt = statement.bytes(receivedAtColumn).toByteArray();
        break;
    }
    return cursor;
}

} // namespace

// With both piece sizes at the maximum no piece ever fills, so the sink runs once, with every id
// and the final flag.
QList<qint64> payloadListIds(Connection &db, qint64 appId, const PayloadFilter &filter)
{
    QList<qint64> all;
    constexpr qsizetype whole = std::numeric_limits<qsizetype>::max();
    payloadListIdsInPieces(db, appId, filter, whole, whole, [&all](QList<qint64> &&ids, bool) {
        all.append(std::move(ids));
        return true;
    });
    return all;
}

// Sends firstPiece ids, then pieces of `piece`, then a final call that may be empty: 10 rows in
// pieces of 5 give 5, 5, then 0. A sink returning false ends the read without a final call.
void payloadListIdsInPieces(Connection &db, qint64 appId, const PayloadFilter &filter, qsizetype firstPiece,
                            qsizetype piece, const PayloadIdSink &onPiece)
{
    const ListConditions conditions(db, appId, filter);
    Statement statement = db.prepare("SELECT id" + conditions.sql() + kListOrder);
    conditions.bind(statement);
    QList<qint64> ids;
    qsizetype wanted = firstPiece;
    while (statement.step()) {
        ids.append(statement.int64(0));
        if (ids.size() >= wanted) {
            if (!onPiece(std::exchange(ids, {}), false))
                return;
            wanted = piece;
        }
    }
    onPiece(std::move(ids), true);
}

// Keyset paging: `next` is set only when the page came back full, so a page ending exactly at the
// list's end is followed by one empty page.
PayloadIdPage payloadListIdPage(Connection &db, qint64 appId, const PayloadFilter &filter,
                                const std::optional<PayloadListCursor> &after, qsizetype limit)
{
    const ListConditions conditions(db, appId, filter);
    QByteArray sql = "SELECT id, receivedAt" + conditions.sql();
    // The range on receivedAt lets the read start at the cursor in the index.
    if (after)
        sql += " AND receivedAt <= ? AND (receivedAt < ? OR id < ?)";
    sql += kListOrder;
    sql += " LIMIT ?";
    Statement statement = db.prepare(sql);
    int index = conditions.bind(statement);
    // With a cursor at receivedAt 100, id 7, row (100, 6) comes next, (100, 8) was already listed
    // and (99, 20) follows.
    if (after) {
        for (int i = 0; i < 2; ++i) {
            std::visit([&](const auto &value) { statement.bind(index++, value); }, after->receivedAt);
        }
        statement.bind(index++, after->id);
    }
    statement.bind(index, qint64(limit));
    PayloadIdPage page;
    std::optional<PayloadListCursor> last;
    while (statement.step()) {
        page.ids.append(statement.int64(0));
        last = cursorOf(statement, 0, 1);
    }
    if (page.ids.size() == limit && limit > 0)
        page.next = last;
    return page;
}

// Returns the row's zero-based place in the list, or nullopt when the row doesn't exist or fails
// the filter.
std::optional<qsizetype> payloadListPosition(Connection &db, qint64 appId, const PayloadFilter &filter, qint64 id)
{
    // The row on its own decides whether it is listed.
    const ListConditions own(db, appId, filter, ListConditions::Index::skip);
    Statement row = db.prepare("SELECT id, receivedAt" + own.sql() + " AND id = ?");
    row.bind(own.bind(row), id);
    if (!row.step())
        return std::nullopt;
    const PayloadListCursor at = cursorOf(row, 0, 1);

    // Counts the rows listed before it, index allowed: in (200, 1), (100, 9), (100, 7), row (100,
    // 7) has two rows ahead of it, so its position is 2.
    const ListConditions conditions(db, appId, filter);
    Statement before =
        db.prepare("SELECT count(*)" + conditions.sql() + " AND receivedAt >= ? AND (receivedAt > ? OR id > ?)");
    int index = conditions.bind(before);
    for (int i = 0; i < 2; ++i)
        std::visit([&](const auto &value) { before.bind(index++, value); }, at.receivedAt);
    before.bind(index, at.id);
    before.step();
    return qsizetype(before.int64(0));
}

// Summaries in the order of `ids`, with no app or filter test; ids whose row is gone are dropped,
// so the result can be shorter.
QList<PayloadSummary> payloadListRows(Connection &db, const QList<qint64> &ids)
{
    QList<PayloadSummary> rows;
    rows.reserve(ids.size());
    static const QByteArray sql = QByteArray(kSummaryColumns) + " FROM payload WHERE id = ?";
    Statement statement = db.statement(sql.constData());
    const int longerColumn = statement.columnIndex("bodyIsLonger");
    for (const qint64 id : ids) {
        statement.reset();
        statement.bindAll(id);
        if (statement.step())
            rows.append(summaryOf(db, statement, longerColumn));
    }
    return rows;
}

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

// Rows found in `known` with an unchanged forward status, parent and response digest are copied
// instead of rebuilt, saving the preview's possible body reads.
void payloadSummariesInPieces(Connection &db, qint64 appId, const PayloadFilter &filter, qsizetype firstPiece,
                              qsizetype piece, const PayloadPieceSink &onPiece, const QList<PayloadSummary> &known)
{
    const ListConditions conditions(db, appId, filter);
    Statement statement = db.prepare(kSummaryColumns + conditions.sql() + kListOrder);
    conditions.bind(statement);
    const int longerColumn = statement.columnIndex("bodyIsLonger");
    // A duplicate id in `known` maps to its last occurrence.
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

// Each id is tested against the app and filter on its own; results keep the order of `ids`, and
// ids missing or filtered out are left out.
QList<PayloadSummary> payloadSummariesWithIds(Connection &db, qint64 appId, const PayloadFilter &filter,
                                              const QList<qint64> &ids)
{
    QList<PayloadSummary> rows;
    if (ids.isEmpty())
        return rows;
    // Each row on its own: the LIKE decides directly, without the index.
    const ListConditions conditions(db, appId, filter, ListConditions::Index::skip);
    Statement statement = db.prepare(kSummaryColumns + conditions.sql() + " AND id = ?");
    // The id takes the placeholder after the conditions' own; only it is bound again per row.
    const int idIndex = conditions.bind(statement);
    const int longerColumn = statement.columnIndex("bodyIsLonger");
    for (const qint64 id : ids) {
        statement.reset();
        statement.bind(idIndex, id);
        if (statement.step())
            rows.append(summaryOf(db, statement, longerColumn));
    }
    return rows;
}

// Distinct non-NULL event types of the app, sorted by SQLite's default collation.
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

// One lookup per id, in the order of `ids`: duplicates are not merged, and ids of another app,
// without an event type, or missing add nothing.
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
