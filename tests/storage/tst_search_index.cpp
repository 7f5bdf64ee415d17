// SPDX-License-Identifier: MIT
// The payload list's reads by id and page, and searches through the trigram
// index: always the rows and order of the LIKE over every row, whatever the
// index has reached, for rows any writer stored or changed.

#include "storage/app_database.h"
#include "storage/payload_list_queries.h"
#include "storage/queries.h"
#include "storage/search_index.h"
#include "support/storage_helpers.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace velquist;
using namespace velquist::testing;

namespace {

// A run longer than a query piece (256 characters).
const QString kLongRun = QStringLiteral("abcdefghij").repeated(30);

// A body of two chunks and more, with marks where the chunks meet.
QString longBody()
{
    // The chunk seams are worked out from search::kChunkBytes, so they move with it. With chunk as
    // that value, "NEEDLE" starts at chunk - 4 and crosses offset chunk, which leaves the body
    // chunk + 2 long. The y padding then brings it to 2 * chunk - 3, so "seam" crosses offset 2 *
    // chunk. Every character is ASCII, so characters and bytes agree.
    const qsizetype chunk = search::kChunkBytes;
    QString body = QString(chunk - 4, QLatin1Char('x')) + QStringLiteral("NEEDLE");
    body += QString(2 * chunk - 3 - body.size(), QLatin1Char('y')) + QStringLiteral("seam");
    return body + QString(5000, QLatin1Char('z')) + QStringLiteral("needle at the end");
}

// The same rows in every database: stored through the record insert (the
// columns every writer knows), then one changed and one deleted by plain SQL
// after whatever indexing the database was given.
struct SearchDatabase
{
    // How far the indexer got before the rows were changed and deleted.
    enum class Indexed { nothing, part, all };

    // Declared before database, so it is destroyed after it: the database closes before its
    // directory is removed.
    QTemporaryDir dir;
    std::unique_ptr<AppDatabase> database;
    // The two apps' ids. Rows of other must never show up in a list read for app.
    qint64 app = 0;
    qint64 other = 0;

    // With the inserts in this order, the twelve bodies get payload ids 1 to 12. The invoice row
    // is 13, the twins are 14 and 15, and the other app's row is 16.
    explicit SearchDatabase(Indexed indexed)
    {
        database = std::make_unique<AppDatabase>(dir.filePath(QStringLiteral("velquist.sqlite")));
        app = database->insertApp(AppBuilder(QStringLiteral("a")));
        other = database->insertApp(AppBuilder(QStringLiteral("b")));
        // Each body tests one case: ASCII and non-ASCII case folding, literal % and _, quotes, a
        // backslash, surrogate pairs, chunk seams, a run longer than a query piece, very short
        // text, and line breaks.
        const QList<QString> bodies{
            QStringLiteral("Lorem ipsum dolor"),
            QStringLiteral("LOREM IPSUM"),
            QStringLiteral("caf\u00e9 au lait"),
            QStringLiteral("CAF\u00c9 AU LAIT"),
            QStringLiteral("100% sure"),
            QStringLiteral("a_c and abc"),
            QStringLiteral("quote \"x\" and back\\slash"),
            QStringLiteral("emoji \U0001F600 here \U0001F600"),
            longBody(),
            QStringLiteral("before ") + kLongRun + QStringLiteral(" after"),
            QStringLiteral("{}"),
            QStringLiteral("line\r\nbreaks\u2028"),
        };
        // Each body gets its own second, so a later body is newer and comes earlier in the list.
        int second = 0;
        for (const QString &body : bodies) {
            database->insertPayload(PayloadBuilder(app, utc(2025, 3, 1, 10, 0, second++)).body(body));
        }
        database->insertPayload(PayloadBuilder(app, utc(2025, 3, 1, 11))
                                    .eventType(QStringLiteral("invoice.paid"))
                                    .method(QStringLiteral("PATCH")));
        // Received at the same instant: the newer row comes first.
        database->insertPayload(PayloadBuilder(app, utc(2025, 3, 1, 12)).body(QStringLiteral("twin lorem")));
        // Gets id 15, so it comes before id 14 through the id DESC tie-break.
        database->insertPayload(PayloadBuilder(app, utc(2025, 3, 1, 12)).body(QStringLiteral("twin LOREM")));
        // Id 16 matches "Lorem", so a search that forgets appId would return it.
        database->insertPayload(PayloadBuilder(other, utc(2025, 3, 1, 10)).body(QStringLiteral("Lorem ipsum")));

        // After each case below, trigram_progress is checked in initTestCase: partialId 9 for part
        // and indexedThrough 16 for all.
        DatabasePool &pool = database->writer();
        switch (indexed) {
        case Indexed::nothing:
            break;
        case Indexed::part:
            // The eight short rows, then the long body's first chunk.
            for (int batch = 0; batch < 9; ++batch)
                pool.write([](Connection &db) { search::indexSome(db, 8); });
            break;
        case Indexed::all:
            SearchIndexer::catchUp(pool);
            break;
        }
        // Changed and deleted by another writer, after indexing.
        execute(pool, "UPDATE payload SET body = 'changed to zebra' WHERE id = 1");
        // Row 2 was "LOREM IPSUM". After this, 14 of app's rows remain.
        execute(pool, "DELETE FROM payload WHERE id = 2");
    }

    // The list's query, run on every row.
    QList<qint64> likeQuery(const PayloadFilter &filter)
    {
        // The reference result. This is a plain LIKE over every row, with the same ORDER BY as the
        // list, and the production reads must match it.
        return database->writer().read([&](Connection &db) {
            QByteArray sql = "SELECT id FROM payload WHERE appId = ?";
            if (!filter.searchText.isEmpty())
                sql += " AND (body LIKE ? OR eventType LIKE ? OR method LIKE ?)";
            if (filter.filterEventType)
                sql += " AND eventType = ?";
            Statement statement = db.prepare(sql + " ORDER BY receivedAt DESC, id DESC");
            // Binding goes in the order the placeholders were appended: appId, then the three LIKE
            // patterns, then the event type.
            int index = 1;
            statement.bind(index++, app);
            // The term goes in unescaped between % signs, so % and _ in it stay wildcards. With no
            // ESCAPE clause, a backslash is an ordinary character.
            const QString pattern = u'%' + filter.searchText + u'%';
            for (int i = 0; i < 3 && !filter.searchText.isEmpty(); ++i)
                statement.bind(index++, pattern);
            if (filter.filterEventType)
                statement.bind(index++, *filter.filterEventType);
            QList<qint64> ids;
            while (statement.step())
                ids.append(statement.int64(0));
            return ids;
        });
    }

    // The production query that returns the whole list in one read.
    QList<qint64> listIds(const PayloadFilter &filter)
    {
        return database->writer().read([&](Connection &db) { return queries::payloadListIds(db, app, filter); });
    }

    // The list read page by page.
    QList<qint64> pagedIds(const PayloadFilter &filter, qsizetype limit)
    {
        QList<qint64> ids;
        // Empty means start from the first row.
        std::optional<PayloadListCursor> after;
        do {
            const PayloadIdPage page = database->writer().read(
                [&](Connection &db) { return queries::payloadListIdPage(db, app, filter, after, limit); });
            ids += page.ids;
            after = page.next;
        } while (after);
        return ids;
    }
};

} // namespace

// The three databases are built once for all tests and hold the same rows with different amounts
// indexed. Each check must agree across all three.
class TestSearchIndex : public QObject
{
    Q_OBJECT

    std::unique_ptr<SearchDatabase> m_nothing;
    std::unique_ptr<SearchDatabase> m_part;
    std::unique_ptr<SearchDatabase> m_all;

private Q_SLOTS:
    // Building the databases here, not in init(), means the 16 rows are indexed once rather than
    // once per test row.
    void initTestCase()
    {
        m_nothing = std::make_unique<SearchDatabase>(SearchDatabase::Indexed::nothing);
        m_part = std::make_unique<SearchDatabase>(SearchDatabase::Indexed::part);
        m_all = std::make_unique<SearchDatabase>(SearchDatabase::Indexed::all);
        // The part-way database stopped inside the long body.
        QCOMPARE(count(m_part->database->writer(), "SELECT partialId FROM trigram_progress"), 9);
        // All 16 rows were reached. The one stale entry is row 1's UPDATE. The DELETE of row 2
        // adds none.
        QCOMPARE(count(m_all->database->writer(), "SELECT indexedThrough FROM trigram_progress"), 16);
        QCOMPARE(count(m_all->database->writer(), "SELECT id FROM trigram_stale"), 1);
    }

    void cleanupTestCase()
    {
        // Closes each database and removes its directory at the end of the run.
        m_nothing.reset();
        m_part.reset();
        m_all.reset();
    }

    void sameRowsAsTheLikeQuery_data()
    {
        QTest::addColumn<QString>("term");
        QTest::addColumn<std::optional<QString>>("eventType");
        // The reference is checked against this count, so two reads that both wrongly return
        // nothing cannot pass.
        QTest::addColumn<int>("expected"); // rows found, to keep the table honest

        const std::optional<QString> any;
        // 16 rows, minus row 2 (deleted) and row 16 (the other app), leaves 14.
        QTest::newRow("no search") << QString() << any << 14;
        QTest::newRow("ASCII letters in either case") << QStringLiteral("LoReM") << any << 2;
        QTest::newRow("upper case") << QStringLiteral("TWIN LOREM") << any << 2;
        QTest::newRow("other letters only in their case") << QStringLiteral("caf\u00e9") << any << 1;
        QTest::newRow("other letters, upper case") << QStringLiteral("CAF\u00c9") << any << 1;
        QTest::newRow("ASCII part of them") << QStringLiteral("caf") << any << 2;
        // The pattern becomes "%%%" for "%" and "%_%" for "_". Both match all 14 rows.
        QTest::newRow("percent alone") << QStringLiteral("%") << any << 14;
        QTest::newRow("underscore alone") << QStringLiteral("_") << any << 14;
        QTest::newRow("percent in a term") << QStringLiteral("100%") << any << 1;
        // The only body that had "Lorem ipsum" in app was changed (row 1) or deleted (row 2).
        QTest::newRow("runs between wildcards") << QStringLiteral("lor%ips") << any << 0;
        // "abc", and "ATC" of the method PATCH.
        QTest::newRow("underscore is any character") << QStringLiteral("a_c") << any << 3;
        // Both "NEEDLE" and "needle" are in row 9, so there is one row.
        QTest::newRow("short runs around an underscore") << QStringLiteral("ne_dle") << any << 1;
        QTest::newRow("quotes") << QStringLiteral("\"x\" and") << any << 1;
        QTest::newRow("backslash is no escape") << QStringLiteral("back\\slash") << any << 1;
        QTest::newRow("emoji") << QStringLiteral("\U0001F600 here") << any << 1;
        // The long body's runs, checked at both seams and past the second chunk.
        QTest::newRow("across the first chunk's end") << QStringLiteral("xxNEEDLEyy") << any << 1;
        QTest::newRow("across the second chunk's end") << QStringLiteral("yyseamzz") << any << 1;
        QTest::newRow("at the end of a long body") << QStringLiteral("needle at the end") << any << 1;
        // kLongRun is "abcdefghij" repeated 30 times, 300 characters, which is longer than the
        // 256-character piece.
        QTest::newRow("longer than a query piece") << kLongRun << any << 1;
        QTest::newRow("long run and a wildcard") << kLongRun + QStringLiteral("%after") << any << 1;
        // Row 13's eventType and method. The body is not what matches here.
        QTest::newRow("in the event type") << QStringLiteral("ice.pa") << any << 1;
        QTest::newRow("in the method") << QStringLiteral("atc") << any << 1;
        QTest::newRow("line breaks") << QStringLiteral("line\r\nbreaks\u2028") << any << 1;
        QTest::newRow("two characters") << QStringLiteral("lo") << any << 2;
        // "zebra" in row 1 and the z run of row 9.
        QTest::newRow("one character") << QStringLiteral("z") << any << 2;
        // Rows 11 ("{}") and 12 (a line break, not a space) and row 13 lack a space. The other 11
        // have one.
        QTest::newRow("one space") << QStringLiteral(" ") << any << 11;
        QTest::newRow("changed after indexing") << QStringLiteral("zebra") << any << 1;
        // The index of the all database still has "dolor" for row 1. The read must not trust it.
        QTest::newRow("changed away after indexing") << QStringLiteral("dolor") << any << 0;
        QTest::newRow("deleted after indexing") << QStringLiteral("IPSUM") << any << 0;
        QTest::newRow("no match") << QStringLiteral("nowhere") << any << 0;
        // Found through the method PATCH, while the event type filter keeps only row 13.
        QTest::newRow("with an event type")
            << QStringLiteral("patch") << std::optional(QStringLiteral("invoice.paid")) << 1;
        QTest::newRow("event type ruling out") << QStringLiteral("lorem") << std::optional(QStringLiteral("push")) << 0;
    }

    void sameRowsAsTheLikeQuery()
    {
        QFETCH(QString, term);
        QFETCH(std::optional<QString>, eventType);
        QFETCH(int, expected);
        const PayloadFilter filter{term, eventType};
        // For every database, five reads must agree: the LIKE, the one-shot list, the list paged
        // two rows at a time, the summaries, and each id's position.
        for (SearchDatabase *database : {m_nothing.get(), m_part.get(), m_all.get()}) {
            const QList<qint64> like = database->likeQuery(filter);
            QCOMPARE(like.size(), expected);
            QCOMPARE(database->listIds(filter), like);
            QCOMPARE(database->pagedIds(filter, 2), like);
            const QList<PayloadSummary> rows = database->database->writer().read(
                [&](Connection &db) { return queries::payloadSummaries(db, database->app, filter); });
            QList<qint64> rowIds;
            for (const PayloadSummary &row : rows)
                rowIds.append(row.id);
            QCOMPARE(rowIds, like);
            // An id's position must equal its index in the reference order.
            for (qsizetype i = 0; i < like.size(); ++i) {
                QCOMPARE(database->database->writer().read([&](Connection &db) {
                    return queries::payloadListPosition(db, database->app, filter, like[i]);
                }),
                         std::optional(i));
            }
        }
        // Rows out of the list have no position.
        QCOMPARE(m_all->database->writer().read([&](Connection &db) {
            // Row 16 exists but is in the other app's list, so it has no position in this one.
            return queries::payloadListPosition(db, m_all->app, filter, 16); // the other app's
        }),
                 std::nullopt);
    }

    // Only runs of three characters between wildcards can use the index.
    void trigramQueries_data()
    {
        QTest::addColumn<QString>("term");
        QTest::addColumn<QList<QByteArray>>("queries");
        // Under three characters, there are no trigrams to ask for.
        QTest::newRow("short") << QStringLiteral("ab") << QList<QByteArray>();
        // Each run between wildcards is two characters, so none can use the index.
        QTest::newRow("wildcards cut runs") << QStringLiteral("ab%cd_ef") << QList<QByteArray>();
        QTest::newRow("three") << QStringLiteral("abc") << QList<QByteArray>({R"("abc")"});
        // Trigrams start every three characters, plus a last one ending at the term's end. For
        // "abcdefgh" they start at offsets 0, 3 and 5, covering every character with three terms.
        QTest::newRow("every third and the last")
            << QStringLiteral("abcdefgh") << QList<QByteArray>({R"("abc" AND "def" AND "fgh")"});
        // The term is the three characters a"b. The quote is doubled inside the quoted string.
        QTest::newRow("quote doubled") << QStringLiteral("a\"b") << QList<QByteArray>({R"("a""b")"});
        // Each run gives its own query.
        QTest::newRow("two runs") << QStringLiteral("abc%xyz") << QList<QByteArray>({R"("abc")", R"("xyz")"});
        // With a NUL after it, the term gives no index query.
        QTest::newRow("a NUL ends a LIKE pattern") << QStringLiteral("abc").append(QChar(0)) << QList<QByteArray>();
    }

    void trigramQueries()
    {
        QFETCH(QString, term);
        QFETCH(QList<QByteArray>, queries);
        QCOMPARE(search::trigramQueries(term), queries);
    }

    // Rows stored or changed by any writer show their list columns right.
    void previewAndLengthFollowTheBody()
    {
        // Writes into the shared all database. The row is deleted at the end so the other tests
        // see the same rows.
        DatabasePool &pool = m_all->database->writer();
        execute(pool,
                "INSERT INTO payload (appId, method, headers, body, receivedAt) VALUES "
                "(1, 'POST', '{}', 'written by a tool', '2025-04-01 00:00:00.000')");
        const qint64 id = count(pool, "SELECT max(id) FROM payload");
        // value(0) gives a default row if the id is not found.
        auto row = [&] {
            return pool.read([&](Connection &db) { return queries::payloadListRows(db, {id}).value(0); });
        };
        QCOMPARE(row().bodyPreview, QStringLiteral("written by a tool"));
        // "written by a tool" has 17 characters.
        QCOMPARE(count(pool, "SELECT bodyLength FROM payload WHERE id = (SELECT max(id) FROM payload)"), 17);
        execute(pool, "UPDATE payload SET body = 'short' WHERE id = (SELECT max(id) FROM payload)");
        QCOMPARE(row().bodyPreview, QStringLiteral("short"));
        QCOMPARE(count(pool, "SELECT bodyLength FROM payload WHERE id = (SELECT max(id) FROM payload)"), 5);
        // An unknown id gives no row, not a default one.
        QCOMPARE(pool.read([](Connection &db) { return queries::payloadListRows(db, {999}); }).size(), 0);
        execute(pool, "DELETE FROM payload WHERE id = (SELECT max(id) FROM payload)");
    }

    // More candidates than count as few: the read walks the list's index
    // and lets them through; a term in a large share of the rows is left to
    // the LIKE. The same rows in the same order either way.
    void manyCandidates()
    {
        QTemporaryDir dir;
        AppDatabase database(dir.filePath(QStringLiteral("velquist.sqlite")));
        DatabasePool &pool = database.writer();
        const qint64 app = database.insertApp(AppBuilder(QStringLiteral("a")));
        const qint64 other = database.insertApp(AppBuilder(QStringLiteral("b")));
        // All 10000 rows go in one transaction.
        pool.write([&](Connection &db) {
            for (int i = 1; i <= 10000; ++i) {
                // Ties of receivedAt every ten rows; "ninths" in 2,222 rows.
                const QString body = QStringLiteral("common row %1%2").arg(i).arg(i % 9 < 2 ? " ninths" : "");
                queries::insertPayload(
                    db, PayloadBuilder(i % 7 == 0 ? other : app, utc(2025, 3, 1).addSecs(i / 10)).body(body));
            }
        });
        // like means the candidates do not narrow. walk means they narrow but are not few.
        // fromCandidates means they are few.
        enum class Read { like, walk, fromCandidates };
        auto compare = [&](const QString &term, Read read) {
            const PayloadFilter filter{term, {}};
            pool.read([&](Connection &db) {
                const search::Candidates candidates(db, term);
                QCOMPARE(candidates.narrows(), read != Read::like);
                QCOMPARE(candidates.few(), read == Read::fromCandidates);
                Statement like = db.prepare("SELECT id FROM payload WHERE appId = ? AND (body LIKE ? OR eventType "
                                            "LIKE ? OR method LIKE ?) ORDER BY receivedAt DESC, id DESC");
                const QString pattern = u'%' + term + u'%';
                like.bindAll(app, pattern, pattern, pattern);
                QList<qint64> expected;
                while (like.step())
                    expected.append(like.int64(0));
                QCOMPARE(queries::payloadListIds(db, app, filter), expected);
                // Pages of 200 check that the cursor resumes after ties of receivedAt. A second
                // page is read only when there is a next cursor.
                const PayloadIdPage first = queries::payloadListIdPage(db, app, filter, std::nullopt, 200);
                QCOMPARE(first.ids, expected.mid(0, 200));
                QCOMPARE(first.next.has_value(), expected.size() >= 200);
                if (first.next) {
                    const PayloadIdPage second = queries::payloadListIdPage(db, app, filter, first.next, 200);
                    QCOMPARE(second.ids, expected.mid(200, 200));
                }
            });
        };
        // Nothing indexed yet: the rows not reached are candidates.
        compare(QStringLiteral("ninths"), Read::walk);
        // "row 12" is in 111 bodies: 12, 120 to 129 and 1200 to 1299. While rows are unindexed,
        // those rows are still candidates and it is walked.
        compare(QStringLiteral("row 12"), Read::walk);
        // Only part of the rows are indexed. "ninths" must still come out the same.
        pool.write([](Connection &db) { search::indexSome(db, 5000 * 20); });
        compare(QStringLiteral("ninths"), Read::walk);
        SearchIndexer::catchUp(pool);
        compare(QStringLiteral("ninths"), Read::walk);
        // Every row has "common", so the candidates cannot narrow and the LIKE decides.
        compare(QStringLiteral("common"), Read::like);
        compare(QStringLiteral("row 12"), Read::fromCandidates);
        // This term gives two runs, "mon" and "w 29", and between them the candidates are few.
        compare(QStringLiteral("mon%w 29"), Read::fromCandidates);
    }

    // Ids the index can't hold (a file edited by hand) stay candidates.
    void rowsWithIdsOutsideTheIndex()
    {
        QTemporaryDir dir;
        AppDatabase database(dir.filePath(QStringLiteral("velquist.sqlite")));
        DatabasePool &pool = database.writer();
        const qint64 app = database.insertApp(AppBuilder(QStringLiteral("a")));
        // A negative id and a very large id, next to an ordinary 5.
        execute(pool,
                "INSERT INTO payload (id, appId, method, headers, body, receivedAt) VALUES "
                "(5, 1, 'POST', '{}', 'needle small', '2025-03-01 00:00:01.000'),"
                "(-3, 1, 'POST', '{}', 'needle negative', '2025-03-01 00:00:02.000'),"
                "(1099511627781, 1, 'POST', '{}', 'needle huge', '2025-03-01 00:00:03.000')");
        SearchIndexer::catchUp(pool);
        // Indexing stops at 5. The other two ids stay unindexed.
        QCOMPARE(count(pool, "SELECT indexedThrough FROM trigram_progress"), 5);
        // All three are still found, in receivedAt DESC order: 00:03, 00:02, then 00:01.
        QCOMPARE(pool.read([&](Connection &db) {
            return queries::payloadListIds(db, app, {QStringLiteral("needle"), {}});
        }),
                 QList<qint64>({1099511627781, -3, 5}));
    }

    // Deleted rows' entries go once most of the index is theirs.
    void indexStartsAfreshWhenMostRowsAreDeleted()
    {
        QTemporaryDir dir;
        AppDatabase database(dir.filePath(QStringLiteral("velquist.sqlite")));
        DatabasePool &pool = database.writer();
        const qint64 app = database.insertApp(AppBuilder(QStringLiteral("a")));
        pool.write([&](Connection &db) {
            for (int i = 1; i <= 1200; ++i) {
                // The ";" ends each number, so "row 1100;" matches only row 1100 and not a longer
                // number.
                queries::insertPayload(
                    db, PayloadBuilder(app, utc(2025, 3, 1).addSecs(i)).body(QStringLiteral("row %1;").arg(i)));
            }
        });
        SearchIndexer::catchUp(pool);
        QCOMPARE(count(pool, "SELECT indexedRows FROM trigram_progress"), 1200);
        execute(pool, "DELETE FROM payload WHERE id <= 999");
        // The DELETE counts rows that are still in the index.
        QCOMPARE(count(pool, "SELECT deletedRows FROM trigram_progress"), 999);
        // Not yet half: kept.
        SearchIndexer::catchUp(pool);
        QCOMPARE(count(pool, "SELECT indexedRows FROM trigram_progress"), 1200);
        // At 1000 deleted of 1200 indexed, the next catch-up starts the index again. At 999 it was
        // kept.
        execute(pool, "DELETE FROM payload WHERE id = 1000");
        SearchIndexer::catchUp(pool);
        // The index is rebuilt from the 200 remaining rows, the deleted count goes back to 0, and
        // the indexed-through mark stays at 1200.
        QCOMPARE(count(pool, "SELECT indexedRows FROM trigram_progress"), 200);
        QCOMPARE(count(pool, "SELECT deletedRows FROM trigram_progress"), 0);
        QCOMPARE(count(pool, "SELECT indexedThrough FROM trigram_progress"), 1200);
        const auto ids = [&](const QString &term) {
            return pool.read([&](Connection &db) { return queries::payloadListIds(db, app, {term, {}}); });
        };
        QCOMPARE(ids(QStringLiteral("row 1100;")), QList<qint64>({1100}));
        // Row 999 was deleted, so it is not found.
        QCOMPARE(ids(QStringLiteral("row 999;")), QList<qint64>());
    }

    // Started, the indexer catches up with rows stored before and after.
    void indexerFollowsCommits()
    {
        QTemporaryDir dir;
        AppDatabase database(dir.filePath(QStringLiteral("velquist.sqlite")));
        const qint64 app = database.insertApp(AppBuilder(QStringLiteral("a")));
        database.insertPayload(PayloadBuilder(app, utc(2025, 3, 1)).body(QStringLiteral("stored before")));
        // Indexing runs in the background, so the checks below poll for up to ten seconds.
        database.startSearchIndexing();
        auto indexedThrough = [&] { return count(database.writer(), "SELECT indexedThrough FROM trigram_progress"); };
        // The row stored before indexing started has id 1.
        QTRY_COMPARE_WITH_TIMEOUT(indexedThrough(), 1, 10000);
        const qint64 later = database.insertPayload(PayloadBuilder(app, utc(2025, 3, 2)).body(longBody()));
        QTRY_COMPARE_WITH_TIMEOUT(indexedThrough(), later, 10000);
        execute(database.writer(), "UPDATE payload SET body = 'changed' WHERE id = 1");
        // The UPDATE marks row 1 stale. Indexing clears the mark once the row is indexed again.
        QTRY_COMPARE_WITH_TIMEOUT(count(database.writer(), "SELECT count(*) FROM trigram_stale"), 0, 10000);
        QCOMPARE(database.writer().read([&](Connection &db) {
            // "hange" is in row 1's new body only.
            return queries::payloadListIds(db, app, {QStringLiteral("hange"), {}});
        }),
                 QList<qint64>({1}));
        // Closing while rows are still being indexed waits for one batch only.
        for (int i = 0; i < 20; ++i)
            database.insertPayload(PayloadBuilder(app, utc(2025, 3, 3)).body(longBody()));
    }
};

// Creates a QCoreApplication without a GUI and runs the private slots in order.
QTEST_GUILESS_MAIN(TestSearchIndex)
#include "tst_search_index.moc"
