// SPDX-License-Identifier: MIT
#include "storage/database_migrator.h"

namespace velquist {

namespace {

constexpr char kCreateBookkeeping[] =
    "CREATE TABLE IF NOT EXISTS velquist_migrations (identifier TEXT NOT NULL PRIMARY KEY)";

QStringList applied(Connection &db)
{
    db.execute(kCreateBookkeeping);
    QStringList identifiers;
    Statement statement = db.statement("SELECT identifier FROM velquist_migrations");
    while (statement.step())
        identifiers.append(statement.text(0));
    return identifiers;
}

void checkForeignKeys(Connection &db)
{
    Statement check = db.prepare("PRAGMA foreign_key_check");
    if (check.step()) {
        throw DatabaseError(DatabaseError::constraintForeignKey,
                            QStringLiteral("FOREIGN KEY constraint violation - from %1(%2) to %3")
                                .arg(check.text(0), check.text(1), check.text(2)));
    }
}

// "v5": the columns the payload list reads come first in each row, ahead of
// headers and body, with the body's length and first characters kept beside
// them, so listing a row never reads its body (SQLite reads a row's values in
// order and follows a large body's overflow pages to reach what comes after
// it). The two are generated columns: SQLite computes them for every writer,
// programs and tools that write only the other columns included. Indexes on
// parentId (deletes set it to NULL in replays, replay chains join on it) and
// on receivedAt (velquist-mcp's newest-first reads across apps).
void rebuildPayloadForTheList(Connection &db)
{
    db.execute("CREATE TABLE payload_new ("
               "id INTEGER PRIMARY KEY AUTOINCREMENT, "
               "appId INTEGER NOT NULL REFERENCES app(id) ON DELETE CASCADE, "
               "method TEXT NOT NULL, "
               "eventType TEXT, "
               "receivedAt DATETIME NOT NULL, "
               "forwardStatus INTEGER, "
               "parentId INTEGER REFERENCES payload(id) ON DELETE SET NULL, "
               "bodyLength INTEGER GENERATED ALWAYS AS (length(body)) STORED, "
               "bodyPreview TEXT GENERATED ALWAYS AS (substr(body, 1, 240)) STORED, "
               "forwardResponseBody TEXT, "
               "forwardResponseHeaders TEXT, "
               "headers TEXT NOT NULL, "
               "body TEXT NOT NULL)");
    db.execute("INSERT INTO payload_new (id, appId, method, eventType, receivedAt, forwardStatus, parentId, "
               "forwardResponseBody, forwardResponseHeaders, headers, body) "
               "SELECT id, appId, method, eventType, receivedAt, forwardStatus, parentId, forwardResponseBody, "
               "forwardResponseHeaders, headers, body FROM payload");
    // As in "v3": ids of payloads deleted before the copy stay used.
    db.execute("DELETE FROM sqlite_sequence WHERE name = 'payload_new';"
               "INSERT INTO sqlite_sequence (name, seq) SELECT 'payload_new', seq FROM sqlite_sequence "
               "WHERE name = 'payload'");
    db.execute("DROP TABLE payload");
    db.execute("ALTER TABLE payload_new RENAME TO payload");
    db.execute("CREATE INDEX idx_payload_appId_receivedAt ON payload(appId, receivedAt)");
    db.execute("CREATE INDEX idx_payload_eventType ON payload(eventType)");
    db.execute("CREATE INDEX idx_payload_parentId ON payload(parentId)");
    db.execute("CREATE INDEX idx_payload_receivedAt ON payload(receivedAt)");
}

// "v6": a trigram index of body, eventType and method that finds the rows a
// search can match (storage/search_index.h). It holds no text of its own and
// no writer of table payload has to maintain it: the desktop application
// adds rows in the background, and every reader treats rows it hasn't reached
// as unindexed. A row changed after it was indexed is queued to be indexed
// again, and deleted rows are counted, by triggers that need nothing but
// plain tables.
void createTrigramIndex(Connection &db)
{
    db.execute("CREATE VIRTUAL TABLE payload_trigrams USING fts5(body, eventType, method, content='', "
               "tokenize='trigram', detail=none, columnsize=0)");
    db.execute("CREATE TABLE trigram_progress ("
               "id INTEGER PRIMARY KEY CHECK (id = 1), "
               "indexedThrough INTEGER NOT NULL, "
               "partialId INTEGER, "
               "partialChunks INTEGER NOT NULL, "
               "indexedRows INTEGER NOT NULL, "
               "deletedRows INTEGER NOT NULL)");
    db.execute("INSERT INTO trigram_progress (id, indexedThrough, partialId, partialChunks, indexedRows, deletedRows) "
               "VALUES (1, 0, NULL, 0, 0, 0)");
    db.execute("CREATE TABLE trigram_stale (id INTEGER PRIMARY KEY)");
    db.execute("CREATE TRIGGER trigram_stale_after_update AFTER UPDATE OF id, body, eventType, method ON payload "
               "WHEN new.id <= (SELECT indexedThrough FROM trigram_progress) "
               "OR new.id IS (SELECT partialId FROM trigram_progress) "
               "BEGIN INSERT OR IGNORE INTO trigram_stale (id) VALUES (new.id); END");
    // Deleted rows' entries stay; counted, they tell when a rebuild pays.
    db.execute("CREATE TRIGGER trigram_count_after_delete AFTER DELETE ON payload "
               "WHEN old.id <= (SELECT indexedThrough FROM trigram_progress) "
               "BEGIN UPDATE trigram_progress SET deletedRows = deletedRows + 1; END");
}

} // namespace

void DatabaseMigrator::registerMigration(QString identifier, Migrate migrate)
{
    m_migrations.emplace_back(std::move(identifier), std::move(migrate));
}

int DatabaseMigrator::migrate(DatabasePool &pool) const
{
    return migrate(pool, m_migrations.empty() ? QString() : m_migrations.back().first);
}

int DatabaseMigrator::migrate(DatabasePool &pool, const QString &lastIdentifier) const
{
    return pool.writeWithoutTransaction([&](Connection &db) {
        const QStringList done = applied(db);
        int ran = 0;
        for (const auto &[identifier, migration] : m_migrations) {
            if (!done.contains(identifier)) {
                db.execute("PRAGMA foreign_keys = OFF");
                try {
                    Transaction transaction(db, Transaction::Kind::immediate);
                    migration(db);
                    checkForeignKeys(db);
                    db.statement("INSERT INTO velquist_migrations (identifier) VALUES (?)")
                        .bindAll(identifier)
                        .execute();
                    transaction.commit();
                } catch (...) {
                    try {
                        db.execute("PRAGMA foreign_keys = ON");
                    } catch (const DatabaseError &) {
                        // The migration's own error is the one to report.
                    }
                    throw;
                }
                db.execute("PRAGMA foreign_keys = ON");
                ++ran;
            }
            if (identifier == lastIdentifier)
                break;
        }
        return ran;
    });
}

QStringList DatabaseMigrator::appliedIdentifiers(DatabasePool &pool)
{
    return pool.read([](Connection &db) {
        QStringList identifiers;
        Statement exists =
            db.statement("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'velquist_migrations'");
        if (!exists.step())
            return identifiers;
        Statement statement = db.prepare("SELECT identifier FROM velquist_migrations ORDER BY rowid");
        while (statement.step())
            identifiers.append(statement.text(0));
        return identifiers;
    });
}

DatabaseMigrator velquistMigrator()
{
    DatabaseMigrator migrator;
    migrator.registerMigration(QStringLiteral("v1"), [](Connection &db) {
        db.execute("CREATE TABLE app ("
                   "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                   "name TEXT NOT NULL, "
                   "slug TEXT NOT NULL UNIQUE, "
                   "appType TEXT NOT NULL, "
                   "relayId TEXT NOT NULL, "
                   "relayUrl TEXT NOT NULL, "
                   "baseRelayId TEXT NOT NULL, "
                   "localUrl TEXT, "
                   "isListening BOOLEAN NOT NULL DEFAULT 1, "
                   "createdAt DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP)");
        db.execute("CREATE TABLE payload ("
                   "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                   "appId INTEGER NOT NULL REFERENCES app(id) ON DELETE CASCADE, "
                   "method TEXT NOT NULL, "
                   "headers TEXT NOT NULL, "
                   "body TEXT NOT NULL, "
                   "eventType TEXT, "
                   "receivedAt DATETIME NOT NULL, "
                   "forwardStatus INTEGER, "
                   "forwardResponseBody TEXT, "
                   "parentId INTEGER REFERENCES payload(id) ON DELETE SET NULL)");
        db.execute("CREATE INDEX idx_payload_appId_receivedAt ON payload(appId, receivedAt)");
        db.execute("CREATE INDEX idx_payload_eventType ON payload(eventType)");
    });
    migrator.registerMigration(QStringLiteral("v2"), [](Connection &db) {
        db.execute("ALTER TABLE app ADD COLUMN isForwardingEnabled BOOLEAN NOT NULL DEFAULT 0");
    });
    migrator.registerMigration(QStringLiteral("v3"), [](Connection &db) {
        db.execute("CREATE TABLE app_new ("
                   "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                   "name TEXT NOT NULL, "
                   "slug TEXT NOT NULL UNIQUE, "
                   "appType TEXT NOT NULL, "
                   "relayId TEXT, "
                   "relayUrl TEXT, "
                   "baseRelayId TEXT NOT NULL, "
                   "localUrl TEXT, "
                   "isListening BOOLEAN NOT NULL DEFAULT 1, "
                   "isForwardingEnabled BOOLEAN NOT NULL DEFAULT 0, "
                   "cloudStatus TEXT NOT NULL DEFAULT 'pending', "
                   "createdAt DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP)");
        db.execute("    INSERT INTO app_new (id, name, slug, appType, relayId, relayUrl, baseRelayId, localUrl, "
                   "isListening, isForwardingEnabled, cloudStatus, createdAt)\n"
                   "    SELECT id, name, slug, appType, relayId, relayUrl, baseRelayId, localUrl, isListening, "
                   "isForwardingEnabled,\n"
                   "        CASE WHEN relayId IS NOT NULL AND relayId != '' AND relayId NOT LIKE 'demo-%' THEN "
                   "'registered' ELSE 'pending' END,\n"
                   "        createdAt\n"
                   "    FROM app");
        // The copy restarts AUTOINCREMENT at the highest id left, so the id of
        // an app deleted before this migration would be handed out again; the
        // old table's sequence carries over instead.
        db.execute("DELETE FROM sqlite_sequence WHERE name = 'app_new';"
                   "INSERT INTO sqlite_sequence (name, seq) SELECT 'app_new', seq FROM sqlite_sequence "
                   "WHERE name = 'app'");
        db.execute("DROP TABLE app");
        db.execute("ALTER TABLE app_new RENAME TO app");
        db.execute("CREATE INDEX IF NOT EXISTS idx_payload_appId_receivedAt ON payload(appId, receivedAt)");
        db.execute("CREATE INDEX IF NOT EXISTS idx_payload_eventType ON payload(eventType)");
    });
    migrator.registerMigration(QStringLiteral("v4"), [](Connection &db) {
        db.execute("ALTER TABLE payload ADD COLUMN forwardResponseHeaders TEXT");
    });
    migrator.registerMigration(QStringLiteral("v5"), &rebuildPayloadForTheList);
    migrator.registerMigration(QStringLiteral("v6"), &createTrigramIndex);
    return migrator;
}

} // namespace velquist
