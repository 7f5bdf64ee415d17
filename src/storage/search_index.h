// SPDX-License-Identifier: MIT
#pragma once

// The trigram index that lets a search of payload bodies find its rows
// without reading every body.
//
// The payload list and velquist-mcp search with LIKE '%term%' (ASCII letters
// in either case, "%" and "_" as wildcards). Every row such a pattern matches
// contains each run of three or more characters between the wildcards, in
// any letter case, so an index of the rows' three-character sequences
// ("payload_trigrams", SQLite's FTS5 trigram tokenizer, case-folded) names a
// superset of the matching rows; the LIKE then decides on those rows alone.
// Results are therefore exactly those of the LIKE over all rows.
//
// The index is filled in the background by the desktop application
// (SearchIndexer), never inside the writes that store payloads: indexing
// costs about ten times as much as storing a row. Rows it has not reached yet
// (newer than `indexedThrough`, or queued in trigram_stale because a writer
// changed them) are matched by the LIKE alone. Deleted rows' entries stay in
// the index (ids are never reused, so they match nothing) until more than
// half of its rows are gone; then it is rebuilt, in the background too.
// Long bodies are indexed in chunks that overlap, so that each batch of work
// stays short.

#include "storage/database_pool.h"

#include <QByteArray>
#include <QList>
#include <QStringView>

#include <memory>
#include <thread>

namespace velquist {

namespace search {

// Bytes of body per indexed chunk, and how far each chunk reaches into the
// next (both move forward to where a character starts): every run of up to
// kOverlapBytes bytes lies whole in one chunk. Queries cut a term into pieces
// of up to kPieceCharacters code points, which fit the overlap.
inline constexpr qint64 kChunkBytes = 65536;
inline constexpr qint64 kOverlapBytes = 1024;
inline constexpr qsizetype kPieceCharacters = kOverlapBytes / 4;
// Body bytes indexed per write transaction (at least one chunk): a few tens
// of milliseconds for ordinary text.
inline constexpr qint64 kBatchBytes = 131072;

// Whether the database has the index (migration "v6").
bool hasTrigramIndex(Connection &db);

// The rows a LIKE '%term%' can match, for the current snapshot of `db`: the
// rows the index names, those it hasn't reached, and those changed since it
// did. When the index can't narrow the search (no index, no run of three
// characters between wildcards, or a term in a large share of the rows)
// `narrows` is false: every row is a candidate.
//
// A read uses them one of two ways. With few candidates (`few`), the read
// starts from them: FROM source() AS c CROSS JOIN payload ON payload.id =
// c.cid, then sorts them. With many, it walks its own index in order and
// keeps the rows condition() lets through, so that a limited read stops
// early. Either way the LIKE then decides.
class Candidates
{
public:
    // At most this many candidates (an estimate from above) count as few;
    // those of a term in more than a kDenseShare-th of the rows (an estimate
    // from below) are left to the LIKE alone: `narrows` is false.
    static constexpr qint64 kFew = 2000;
    static constexpr qint64 kDenseShare = 4;

    Candidates(Connection &db, QStringView term);

    bool narrows() const { return m_narrows; }
    bool few() const { return m_few; }

    // A subquery of the candidates' ids as column "cid" (only when few()).
    QByteArray source() const;
    int bindSource(Statement &statement, int index) const;

    // "(...)" on `idColumn` (e.g. "p.id"), or empty. Place it before the
    // LIKE: it reads no row, so rows it rules out never load their bodies.
    QByteArray clause(const char *idColumn) const;
    // " AND " and the clause, or empty.
    QByteArray condition(const char *idColumn) const;
    // Binds the clause's values from `index` on; returns the next index.
    int bind(Statement &statement, int index) const;

private:
    bool m_narrows = false;
    bool m_few = false;
    qint64 m_indexedThrough = 0;
    QList<QByteArray> m_matches; // one FTS5 query per piece of the term
};

// The FTS5 queries that find rows holding `term` under a LIKE '%term%': one
// per run of at least three characters between wildcards (runs longer than a
// chunk's overlap are cut into pieces), each an AND of trigrams of the run.
// Empty when nothing narrows the search.
QList<QByteArray> trigramQueries(QStringView term);

// Indexes the next rows (rows queued as changed first, after starting the
// index afresh when most of its rows are deleted), about `budget` bytes
// of body bytes, inside the caller's write transaction. Returns true while
// rows remain to be indexed. Does nothing without the index.
bool indexSome(Connection &db, qint64 budget = kBatchBytes);

} // namespace search

// Keeps the trigram index up to date on a thread of its own: after each
// commit that stores or changes payloads (and once at start), it indexes the
// new rows in short write transactions until none are left. A failed batch
// (another program holding the write lock) is tried again a second later.
class SearchIndexer
{
public:
    explicit SearchIndexer(DatabasePool &pool);
    SearchIndexer(const SearchIndexer &) = delete;
    // Lets a running batch finish, then stops.
    ~SearchIndexer();

    // Runs batches on the calling thread until every row is indexed.
    static void catchUp(DatabasePool &pool);

private:
    struct Signal;
    static void run(DatabasePool &pool, Signal &signal);

    DatabasePool &m_pool;
    std::shared_ptr<Signal> m_signal;
    int m_listenerId = 0;
    std::thread m_thread;
};

} // namespace velquist
