// SPDX-License-Identifier: MIT
#include "storage/search_index.h"

#include "storage/storage_log.h"

#include <QSet>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>

namespace velquist {

namespace search {

namespace {

// The schema of migration "v6".
constexpr char kFindIndex[] = "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'trigram_progress'";

// Trigrams asked for per piece of a term: enough to be selective, few enough
// that a long term doesn't make the index read many lists.
constexpr qsizetype kMaxTrigramsPerPiece = 16;

// FTS5 document id of chunk `chunk` of payload `id`: the payload id in the
// low 40 bits, the chunk above them. First chunks keep the payload's own id,
// so neighbouring documents differ by little and the index stores their ids
// in a byte or two each. Rows with ids outside 1 to 2^40 - 1 (only a file
// edited by hand has them) are never indexed and always candidates.
constexpr int kIdBits = 40;
constexpr qint64 kMaxIndexedId = (qint64(1) << kIdBits) - 1;
qint64 documentId(qint64 id, qint64 chunk)
{
    return (chunk << kIdBits) | id;
}
// The payload id of a document id, in SQL.
constexpr char kPayloadOfDocument[] = "rowid & 1099511627775";
static_assert(kMaxIndexedId == 1099511627775, "keep the statements' numbers in step");
// Rows the index never reaches: newer than its progress, or with an id it
// can't hold.
constexpr char kUnindexedRows[] = "id > ? OR id < 1";

// The term's code points, as UTF-16 runs of one or two units each.
QList<QStringView> codePoints(QStringView text)
{
    QList<QStringView> points;
    points.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype width =
            text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 1;
        points.append(text.sliced(i, width));
        i += width;
    }
    return points;
}

QByteArray quoted(const QList<QStringView> &points, qsizetype from)
{
    QString text;
    for (qsizetype i = from; i < from + 3; ++i)
        text += points[i];
    text.replace(u'"', QStringLiteral("\"\""));
    return '"' + text.toUtf8() + '"';
}

// An AND of trigrams of `points[from, from + length)`: every third one from
// the start, and the last, up to kMaxTrigramsPerPiece of them.
QByteArray pieceQuery(const QList<QStringView> &points, qsizetype from, qsizetype length)
{
    QList<qsizetype> starts;
    for (qsizetype at = 0; at + 3 <= length && starts.size() < kMaxTrigramsPerPiece; at += 3)
        starts.append(from + at);
    if (starts.size() < kMaxTrigramsPerPiece && starts.last() != from + length - 3)
        starts.append(from + length - 3);
    QSet<QByteArray> seen;
    QByteArray query;
    for (const qsizetype start : std::as_const(starts)) {
        QByteArray trigram = quoted(points, start);
        if (seen.contains(trigram))
            continue;
        seen.insert(trigram);
        if (!query.isEmpty())
            query += " AND ";
        query += trigram;
    }
    return query;
}

bool continues(char byte)
{
    return (uchar(byte) & 0xC0) == 0x80;
}

// The first position at or after `at` in `bytes` where a UTF-8 character
// starts (SQLite counts characters the same way), or the end.
qsizetype characterStart(QByteArrayView bytes, qsizetype at)
{
    while (at < bytes.size() && continues(bytes[at]))
        ++at;
    return at;
}

struct RowProgress
{
    qint64 spent = 0; // body bytes indexed
    qint64 nextChunk = 0;
    bool done = true;
};

// Indexes chunks of payload `id` from `firstChunk` on, until the row is done
// or `budget` bytes have been indexed (at least one chunk). The body is read
// chunk by chunk, never whole. A row that no longer exists is done.
RowProgress indexRow(Connection &db, qint64 id, qint64 firstChunk, qint64 budget)
{
    Statement row = db.statement("SELECT eventType, method FROM payload WHERE id = ?");
    row.bindAll(id);
    RowProgress progress;
    if (!row.step())
        return progress;
    const std::optional<QByteArray> eventType =
        row.isNull(0) ? std::nullopt : std::optional(row.bytes(0).toByteArray());
    const std::optional<QByteArray> method = row.isNull(1) ? std::nullopt : std::optional(row.bytes(1).toByteArray());
    row.reset();

    const ValueReader body(db, "payload", "body", id);
    const qint64 size = body.size();
    Statement insert =
        db.statement("INSERT INTO payload_trigrams (rowid, body, eventType, method) VALUES (?, ?, ?, ?)");
    for (qint64 chunk = firstChunk;; ++chunk) {
        Q_ASSERT(chunk < (qint64(1) << (63 - kIdBits)));
        // Three bytes more than the chunk, to finish its last character.
        const qint64 from = chunk * kChunkBytes;
        const QByteArray bytes = body.read(from, kChunkBytes + kOverlapBytes + 3);
        const qsizetype start = chunk == 0 ? 0 : characterStart(bytes, 0);
        const qsizetype end = characterStart(bytes, qMin<qsizetype>(bytes.size(), kChunkBytes + kOverlapBytes));
        insert.reset();
        insert.bind(1, documentId(id, chunk));
        insert.bind(2, QByteArrayView(bytes).sliced(start, qMax<qsizetype>(0, end - start)), bytes);
        insert.bind(3, chunk == 0 ? eventType : std::nullopt);
        insert.bind(4, chunk == 0 ? method : std::nullopt);
        insert.execute();
        progress.spent += end - start;
        if (from + kChunkBytes >= size)
            return progress;
        if (progress.spent >= budget) {
            progress.done = false;
            progress.nextChunk = chunk + 1;
            return progress;
        }
    }
}

} // namespace

bool hasTrigramIndex(Connection &db)
{
    Statement find = db.statement(kFindIndex);
    return find.step();
}

QList<QByteArray> trigramQueries(QStringView term)
{
    // LIKE reads its pattern as a C string: past a NUL it sees nothing.
    if (term.contains(QChar(0)))
        return {};
    const QList<QStringView> points = codePoints(term);
    QList<QByteArray> queries;
    constexpr qsizetype pieceLength = kPieceCharacters;
    qsizetype runStart = 0;
    for (qsizetype i = 0; i <= points.size(); ++i) {
        const bool wildcard = i < points.size() && (points[i] == u"%" || points[i] == u"_");
        if (i < points.size() && !wildcard)
            continue;
        const qsizetype runLength = i - runStart;
        for (qsizetype from = 0; runLength >= 3 && from < runLength; from += pieceLength) {
            // A short last piece starts earlier so that it holds a trigram.
            const qsizetype start = qMin(from, runLength - 3);
            queries.append(pieceQuery(points, runStart + start, qMin(pieceLength, runLength - start)));
        }
        runStart = i + 1;
    }
    return queries;
}

namespace {

// How many rows `sql` yields with `values` bound, counting no further than
// `limit`.
template<typename... Values>
qint64 countUpTo(qint64 limit, Connection &db, const QByteArray &sql, const Values &...values)
{
    Statement statement = db.prepare("SELECT count(*) FROM (" + sql + " LIMIT " + QByteArray::number(limit) + ")");
    statement.bindAll(values...);
    statement.step();
    return statement.int64(0);
}

constexpr char kMatches[] = "SELECT 1 FROM payload_trigrams WHERE payload_trigrams MATCH ?";

} // namespace

Candidates::Candidates(Connection &db, QStringView term)
{
    if (!hasTrigramIndex(db))
        return;
    m_matches = trigramQueries(term);
    if (m_matches.isEmpty())
        return;
    Statement progress = db.statement("SELECT indexedThrough FROM trigram_progress WHERE id = 1");
    if (!progress.step())
        return;
    m_indexedThrough = progress.int64(0);
    progress.reset();
    m_narrows = true;

    // The pieces' rows intersect: the fewest of one piece bound them.
    qint64 indexed = std::numeric_limits<qint64>::max();
    QByteArray rarest;
    for (const QByteArray &match : std::as_const(m_matches)) {
        const qint64 rows = countUpTo(kFew + 1, db, kMatches, match);
        if (rows < indexed) {
            indexed = rows;
            rarest = match;
        }
    }
    const qint64 unindexed =
        countUpTo(kFew + 1, db, QByteArray("SELECT 1 FROM payload WHERE ") + kUnindexedRows, m_indexedThrough)
        + countUpTo(kFew + 1, db, "SELECT 1 FROM trigram_stale");
    m_few = indexed + unindexed <= kFew;
    if (m_few)
        return;
    // A term in a good part of the rows: the LIKE finds matches close
    // together by itself, and the first of them at once, where the list of
    // candidates would have to be built whole first.
    Statement last = db.statement("SELECT max(id) FROM payload");
    const qint64 rows = last.step() ? last.int64(0) : 0;
    last.reset();
    const qint64 dense = qMax(kFew + 1, rows / kDenseShare);
    if (countUpTo(dense, db, kMatches, rarest) >= dense)
        m_narrows = false;
}

QByteArray Candidates::source() const
{
    QByteArray sql = "(";
    for (qsizetype i = 0; i < m_matches.size(); ++i) {
        sql += i == 0 ? QByteArray("SELECT ") + kPayloadOfDocument + " AS cid"
                      : QByteArray(" INTERSECT SELECT ") + kPayloadOfDocument;
        sql += " FROM payload_trigrams WHERE payload_trigrams MATCH ?";
    }
    return sql + " UNION SELECT id FROM trigram_stale UNION SELECT id FROM payload WHERE " + kUnindexedRows + ")";
}

int Candidates::bindSource(Statement &statement, int index) const
{
    for (const QByteArray &match : m_matches)
        statement.bind(index++, match);
    statement.bind(index++, m_indexedThrough);
    return index;
}

QByteArray Candidates::condition(const char *idColumn) const
{
    return m_narrows ? " AND " + clause(idColumn) : QByteArray();
}

QByteArray Candidates::clause(const char *idColumn) const
{
    if (!m_narrows)
        return {};
    // "+" keeps the planner from driving the read by these ids: walking the
    // list's own index in order lets a limited read stop early.
    const QByteArray id = QByteArray("+") + idColumn;
    QByteArray sql = "(" + id + " > ? OR " + id + " < 1 OR " + id + " IN (SELECT id FROM trigram_stale) OR (";
    for (qsizetype i = 0; i < m_matches.size(); ++i) {
        if (i > 0)
            sql += " AND ";
        sql += id + " IN (SELECT " + kPayloadOfDocument + " FROM payload_trigrams WHERE payload_trigrams MATCH ?)";
    }
    return sql + "))";
}

int Candidates::bind(Statement &statement, int index) const
{
    if (!m_narrows)
        return index;
    statement.bind(index++, m_indexedThrough);
    for (const QByteArray &match : m_matches)
        statement.bind(index++, match);
    return index;
}

namespace {

// More deleted rows than live ones in the index (and enough of them to
// matter): start it afresh, in one short write; the rows are indexed again
// batch by batch, and searches read them meanwhile.
bool rebuildIfMostlyDeleted(Connection &db)
{
    constexpr qint64 kMinimumDeleted = 1000;
    Statement counts = db.statement("SELECT indexedRows, deletedRows FROM trigram_progress WHERE id = 1");
    if (!counts.step())
        return false;
    const qint64 indexed = counts.int64(0);
    const qint64 deleted = counts.int64(1);
    counts.reset();
    if (deleted < kMinimumDeleted || 2 * deleted < indexed)
        return false;
    db.execute("INSERT INTO payload_trigrams (payload_trigrams) VALUES ('delete-all');"
               "DELETE FROM trigram_stale;"
               "UPDATE trigram_progress SET indexedThrough = 0, partialId = NULL, partialChunks = 0, "
               "indexedRows = 0, deletedRows = 0 WHERE id = 1");
    return true;
}

} // namespace

bool indexSome(Connection &db, qint64 budget)
{
    if (!hasTrigramIndex(db))
        return false;
    if (rebuildIfMostlyDeleted(db))
        return true;
    Statement progressRow =
        db.statement("SELECT indexedThrough, partialId, partialChunks FROM trigram_progress WHERE id = 1");
    if (!progressRow.step())
        return false;
    qint64 indexedThrough = progressRow.int64(0);
    // Ids start at 1: 0 is "no row partly indexed" (NULL in the table).
    qint64 partialId = progressRow.isNull(1) ? 0 : progressRow.int64(1);
    qint64 partialChunks = progressRow.int64(2);
    progressRow.reset();

    qint64 spent = 0;
    // Rows changed after they were indexed: indexed again whole (their old
    // entries stay, which only widens the candidates).
    Statement stale = db.statement("SELECT id FROM trigram_stale ORDER BY id LIMIT 1");
    Statement unqueue = db.statement("DELETE FROM trigram_stale WHERE id = ?");
    while (spent < budget) {
        if (!stale.step())
            break;
        const qint64 id = stale.int64(0);
        stale.reset();
        spent += indexRow(db, id, 0, std::numeric_limits<qint64>::max()).spent;
        unqueue.reset();
        unqueue.bindAll(id);
        unqueue.execute();
    }
    stale.reset();

    bool caughtUp = false;
    qint64 newRows = 0;
    Statement next = db.statement("SELECT id FROM payload WHERE id > ? AND id <= 1099511627775 ORDER BY id LIMIT 1");
    while (spent < budget) {
        next.reset();
        next.bindAll(indexedThrough);
        if (!next.step()) {
            caughtUp = true;
            break;
        }
        const qint64 id = next.int64(0);
        next.reset();
        const RowProgress row = indexRow(db, id, partialId == id ? partialChunks : 0, budget - spent);
        spent += row.spent;
        if (row.done) {
            indexedThrough = id;
            partialId = 0;
            partialChunks = 0;
            ++newRows;
        } else {
            partialId = id;
            partialChunks = row.nextChunk;
        }
    }
    db.statement("UPDATE trigram_progress SET indexedThrough = ?, partialId = ?, partialChunks = ?, "
                 "indexedRows = indexedRows + ? WHERE id = 1")
        .bindAll(indexedThrough, partialId > 0 ? std::optional(partialId) : std::nullopt, partialChunks, newRows)
        .execute();
    if (!caughtUp)
        return true;
    Statement anyStale = db.statement("SELECT 1 FROM trigram_stale LIMIT 1");
    return anyStale.step();
}

} // namespace search

// What the pool's listener and the indexing thread share: a listener may
// still be called while the indexer is being destroyed, so it holds this
// rather than the indexer.
struct SearchIndexer::Signal
{
    std::mutex mutex;
    std::condition_variable wake;
    bool dirty = true; // the first run catches up with rows stored before
    bool stopping = false;
};

SearchIndexer::SearchIndexer(DatabasePool &pool) : m_pool(pool), m_signal(std::make_shared<Signal>())
{
    m_listenerId = m_pool.addRowChangeListener(
        QStringLiteral("payload"), [signal = m_signal](const DatabasePool::RowChanges &changes) {
            // Deleted rows need nothing.
            const bool stored = changes.allRows
                || std::any_of(changes.rows.begin(), changes.rows.end(),
                               [](const auto &row) { return row.kind != DatabasePool::RowChange::Kind::deleted; });
            if (!stored)
                return;
            {
                std::lock_guard lock(signal->mutex);
                signal->dirty = true;
            }
            signal->wake.notify_one();
        });
    m_thread = std::thread([&pool = m_pool, signal = m_signal] { run(pool, *signal); });
}

SearchIndexer::~SearchIndexer()
{
    m_pool.removeChangeListener(m_listenerId);
    {
        std::lock_guard lock(m_signal->mutex);
        m_signal->stopping = true;
    }
    m_signal->wake.notify_one();
    m_thread.join();
}

void SearchIndexer::catchUp(DatabasePool &pool)
{
    while (pool.write([](Connection &db) { return search::indexSome(db); })) {}
}

void SearchIndexer::run(DatabasePool &pool, Signal &signal)
{
    // Commits that come close together are indexed together.
    constexpr std::chrono::milliseconds kGather{100};
    constexpr std::chrono::seconds kRetry{1};
    std::unique_lock lock(signal.mutex);
    for (;;) {
        signal.wake.wait(lock, [&] { return signal.dirty || signal.stopping; });
        if (signal.wake.wait_for(lock, kGather, [&] { return signal.stopping; }))
            return;
        signal.dirty = false;
        bool failed = false;
        for (bool more = true; more && !signal.stopping;) {
            lock.unlock();
            try {
                more = pool.write([](Connection &db) { return search::indexSome(db); });
            } catch (const DatabaseError &error) {
                // Another program holding the write lock is no fault.
                if (error.primaryCode() == DatabaseError::busy)
                    qCDebug(lcStorage) << "Search index:" << error.description();
                else
                    qCWarning(lcStorage) << "Search index:" << error.description();
                failed = true;
                more = false;
            } catch (const std::exception &error) {
                qCWarning(lcStorage) << "Search index:" << error.what();
                failed = true;
                more = false;
            }
            lock.lock();
        }
        if (failed) {
            if (signal.wake.wait_for(lock, kRetry, [&] { return signal.stopping; }))
                return;
            signal.dirty = true;
        }
    }
}

} // namespace velquist
