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

} // namespace

void DatabaseMigrator::registerMigration(QString identifier, Migrate migrate)
{
    m_migrations.emplace_back(std::move(identifier), std::move(migrate));
}

void DatabaseMigrator::migrate(DatabasePool &pool) const
{
    migrate(pool, m_migrations.empty() ? QString() : m_migrations.back().first);
}

void DatabaseMigrator::migrate(DatabasePool &pool, const QString &lastIdentifier) const
{
    pool.writeWithoutTransaction([&](Connection &db) {
        const QStringList done = applied(db);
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
            }
            if (identifier == lastIdentifier)
                break;
        }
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
    return migrator;
}

} // namespace velquist
