// SPDX-License-Identifier: MIT
// velquist-mcp's search and replay chains on a file the desktop application
// has not migrated past "v4" and on one with the list columns and a search
// index that has reached only part of the rows: the same results as the LIKE
// over every row, in the same order.

#include "mcp_harness.h"

#include "storage/database_migrator.h"
#include "storage/search_index.h"
#include "support/storage_helpers.h"

using namespace velquist;
using namespace velquist::testing;

namespace {

// Seeds two database files with the same rows, one left at schema "v4" and one opened through the
// environment and indexed only part of the way, then checks that the MCP server's search_payloads
// and get_replays tools give the same ids on both. For each search, the expected ids come from
// likeQuery, a plain LIKE scan over the v4 file, and both server sessions must match it in content
// and order. initTestCase builds both files and starts one server session per file, and every
// later test uses those sessions.
const QString kOld = QStringLiteral("org.velquist.test.v4");
const QString kCurrent = QStringLiteral("org.velquist.test.current");

// Rows every writer can store: only the columns of "v4". Ids 1 to 2200; 4
// replays 3, 5 replays 4.
void seed(DatabasePool &pool)
{
    // The outer quotes make this an SQL string literal spliced into the INSERT. Inside the body,
    // kChunkBytes - 3 x's put "needle" at offsets kChunkBytes - 3 to kChunkBytes + 2, so the query
    // "xxneedleyy" spans offset kChunkBytes.
    const QByteArray longBody =
        "'" + QByteArray(search::kChunkBytes - 3, 'x') + "needle" + QByteArray(3000, 'y') + " end'";
    // Row 3 is in app 2 while rows 4 and 5 are in app 1, so the replay chain crosses apps. Rows 7
    // and 8 share a receivedAt to the millisecond. The bulk rows take ids 10 to 2200, which is
    // 2191 rows, all in app 2. They are dated in February, so they sort after every March row
    // under DESC, and about 36 of them share each second.
    execute(pool,
            "INSERT INTO app (id, name, slug, appType, baseRelayId) VALUES "
            "(1, 'Shop', 'shop', 'incoming', ''), (2, 'Other', 'other', 'incoming', '');"
            "INSERT INTO payload (id, appId, method, headers, body, eventType, receivedAt, parentId) VALUES "
            "(1, 1, 'POST', '{}', 'Lorem ipsum', 'a', '2025-03-01 10:00:00.000', NULL),"
            "(2, 1, 'POST', '{}', 'LOREM IPSUM', NULL, '2025-03-01 10:00:01.000', NULL),"
            "(3, 2, 'POST', '{}', 'lorem of another app', NULL, '2025-03-01 10:00:01.000', NULL),"
            "(4, 1, 'POST', '{}', 'caf\u00e9 100% sure', NULL, '2025-03-01 10:00:02.000', 3),"
            "(5, 1, 'POST', '{}', 'CAF\u00c9 a_c', NULL, '2025-03-01 10:00:03.000', 4),"
            "(6, 2, 'POST', '{}', "
                + longBody
                + ", NULL, '2025-03-01 10:00:04.000', NULL),"
                  "(7, 1, 'POST', '{}', 'twin', NULL, '2025-03-01 11:00:00.000', NULL),"
                  "(8, 1, 'POST', '{}', 'twin', NULL, '2025-03-01 11:00:00.000', NULL),"
                  "(9, 2, 'GET', '{}', '', NULL, '2025-03-01 12:00:00.000', NULL);"
                  // More rows than a search reads from its candidates; ties
                  // of receivedAt.
                  "WITH RECURSIVE n(i) AS (SELECT 10 UNION ALL SELECT i + 1 FROM n WHERE i < 2200) "
                  "INSERT INTO payload (id, appId, method, headers, body, receivedAt) "
                  "SELECT i, 2, 'POST', '{}', 'bulk row ' || i, printf('2025-02-01 00:00:%02d.000', i % 60) FROM n");
}

// Keeps the entries' order. An entry that is not an object, or has no "id", yields 0 through Qt's
// default conversions.
QList<qint64> ids(const QJsonArray &entries)
{
    QList<qint64> result;
    for (const QJsonValue &entry : entries)
        result << entry.toObject().value("id").toInteger();
    return result;
}

} // namespace

class TestMcpSearch : public QObject
{
    Q_OBJECT

    McpEnvironment m_environment;
    // Pool on the v4 file, kept open after set-up for likeQuery and for the schema checks in
    // oldFileStaysUnmigrated.
    std::unique_ptr<DatabasePool> m_old;
    // One server process per file. searchPayloads and replayChainOnEitherFile send each call to
    // both.
    std::unique_ptr<McpSession> m_oldSession;
    std::unique_ptr<McpSession> m_currentSession;

    // The search's statement on every row, with a tie-breaker for rows of
    // the same instant.
    QList<qint64> likeQuery(const QString &query, const std::optional<QString> &slug, int limit)
    {
        // Placeholders are bound in the order they appear: the query is 1, the slug is 2 when
        // given, and the limit takes the next index, 2 or 3. SQLite's LIKE folds case only for
        // ASCII and treats % and _ in the query as wildcards. The "other letters keep their case",
        // "percent" and "underscore" rows rely on this.
        return m_old->read([&](Connection &db) {
            QByteArray sql = "SELECT p.id FROM payload p JOIN app a ON p.appId = a.id "
                             "WHERE p.body LIKE '%' || ? || '%'";
            if (slug)
                sql += " AND a.slug = ?";
            Statement statement = db.prepare(sql + " ORDER BY p.receivedAt DESC, p.id DESC LIMIT ?");
            int index = 1;
            statement.bind(index++, query);
            if (slug)
                statement.bind(index++, *slug);
            statement.bind(index, qint64(limit));
            QList<qint64> result;
            while (statement.step())
                result.append(statement.int64(0));
            return result;
        });
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(QDir().mkpath(m_environment.folderFor(kOld)));
        m_old = std::make_unique<DatabasePool>(m_environment.databasePath(kOld));
        velquistMigrator().migrate(*m_old, QStringLiteral("v4"));
        seed(*m_old);

        // The current file: indexed up to row 1000 (searches read from few
        // candidates, or walk past many), then row 1 changed by another writer.
        QVERIFY(QDir().mkpath(m_environment.folderFor(kCurrent)));
        {
            DatabasePool pool(m_environment.databasePath(kCurrent));
            velquistMigrator().migrate(pool, QStringLiteral("v4"));
            seed(pool);
        }
        AppDatabase &current = m_environment.database(kCurrent);
        execute(current.writer(), "UPDATE payload SET body = 'x' WHERE id = 1");
        // Batches repeat until trigram_progress reports row 1000 or beyond, so rows up to about
        // 1000 are indexed and the later bulk rows are not. Row 1 is set to 'x' before this loop
        // and restored after it. This leaves the index's view of row 1 behind its body, and
        // trigram_stale then holds exactly that one row.
        while (count(current.writer(), "SELECT indexedThrough FROM trigram_progress") < 1000)
            current.writer().write([](Connection &db) { search::indexSome(db, 4096); });
        execute(current.writer(), "UPDATE payload SET body = 'Lorem ipsum' WHERE id = 1");
        QCOMPARE(count(current.writer(), "SELECT count(*) FROM trigram_stale"), 1);
        current.writer().read([](Connection &db) {
            // These checks pin which case each later query meets. "lorem" has few candidates, and
            // its expected three rows include the stale row 1. "bulk row" has many candidates,
            // more than a search reads.
            QVERIFY(search::Candidates(db, QStringLiteral("lorem")).few());
            QVERIFY(!search::Candidates(db, QStringLiteral("bulk row")).few());
        });

        m_oldSession = std::make_unique<McpSession>(m_environment, kOld);
        m_currentSession = std::make_unique<McpSession>(m_environment, kCurrent);
        QVERIFY(m_oldSession->isRunning());
        QVERIFY(m_currentSession->isRunning());
    }

    void cleanupTestCase()
    {
        m_oldSession.reset();
        m_currentSession.reset();
    }

    void searchPayloads_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<std::optional<QString>>("slug");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("found");

        const std::optional<QString> all;
        const std::optional<QString> shop = QStringLiteral("shop");
        QTest::newRow("either case") << QStringLiteral("lorem") << all << 20 << 3;
        QTest::newRow("one app") << QStringLiteral("LOREM") << shop << 20 << 2;
        QTest::newRow("limit") << QStringLiteral("lorem") << all << 2 << 2;
        QTest::newRow("other letters keep their case") << QStringLiteral("caf\u00e9") << all << 20 << 1;
        QTest::newRow("percent") << QStringLiteral("100% s") << all << 20 << 1;
        // '%' || '%' || '%' matches every row, the empty body of row 9 included, so the limit
        // alone sets the count.
        QTest::newRow("percent alone") << QStringLiteral("%") << all << 20 << 20;
        QTest::newRow("many candidates") << QStringLiteral("bulk row") << all << 200 << 200;
        // "ulk row 21" matches row 21, rows 210 to 219 and rows 2100 to 2199, 111 in all. The
        // first eleven lie in the indexed range and the other hundred do not.
        QTest::newRow("indexed and not yet") << QStringLiteral("ulk row 21") << all << 200 << 111;
        QTest::newRow("underscore") << QStringLiteral("a_c") << all << 20 << 1;
        QTest::newRow("across a chunk's end") << QStringLiteral("xxneedleyy") << all << 20 << 1;
        QTest::newRow("two characters") << QStringLiteral("wi") << all << 20 << 2;
        QTest::newRow("same instant") << QStringLiteral("twin") << shop << 20 << 2;
        QTest::newRow("no match") << QStringLiteral("nowhere") << all << 20 << 0;
    }

    void searchPayloads()
    {
        QFETCH(QString, query);
        QFETCH(std::optional<QString>, slug);
        QFETCH(int, limit);
        QFETCH(int, found);
        // Checking the baseline's size against found first means a change to the seed fails here,
        // before any comparison with the server.
        const QList<qint64> expected = likeQuery(query, slug, limit);
        QCOMPARE(expected.size(), found);
        QJsonObject arguments{{"query", query}, {"limit", limit}};
        if (slug)
            arguments.insert("app_slug", *slug);
        // Both sessions must give the baseline's order. For "same instant" that means row 8 before
        // row 7, since the baseline breaks ties by id descending.
        for (McpSession *session : {m_oldSession.get(), m_currentSession.get()}) {
            const QJsonObject result = session->callTool(QStringLiteral("search_payloads"), arguments);
            QVERIFY2(!isErrorResult(result), qPrintable(resultText(result)));
            QCOMPARE(ids(resultValue(result).toArray()), expected);
        }
    }

    void replayChainOnEitherFile()
    {
        for (McpSession *session : {m_oldSession.get(), m_currentSession.get()}) {
            // Row 4's parent is 3 and row 5's parent is 4, so asking from the middle must return
            // the whole chain in this order, even though row 3 belongs to another app.
            const QJsonObject result = session->callTool(QStringLiteral("get_replays"), {{"payload_id", 4}});
            QCOMPARE(ids(resultValue(result).toArray()), QList<qint64>({3, 4, 5}));
        }
    }

    // velquist-mcp never changes the schema: the old file is left as it was.
    void oldFileStaysUnmigrated()
    {
        // A tool call comes first, so the checks below cover a file the server has actually opened
        // and read.
        const QJsonObject result =
            m_oldSession->callTool(QStringLiteral("get_payloads"), {{"app_slug", "shop"}, {"limit", 1}});
        QVERIFY(!isErrorResult(result));
        QCOMPARE(DatabaseMigrator::appliedIdentifiers(*m_old).last(), QStringLiteral("v4"));
        QCOMPARE(count(*m_old, "SELECT count(*) FROM sqlite_master WHERE name = 'payload_trigrams'"), 0);
    }
};

QTEST_GUILESS_MAIN(TestMcpSearch)
#include "tst_mcp_search.moc"
