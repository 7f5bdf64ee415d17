// SPDX-License-Identifier: MIT
#include "storage/app_database.h"

#include "storage/database_migrator.h"
#include "storage/queries.h"
#include "storage/search_index.h"
#include "velquist/build_config.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <filesystem>
#include <system_error>

namespace velquist {

namespace {

// create_directories makes every missing parent and reports no error when the folder already
// exists; a failure becomes a cantOpen DatabaseError.
void ensureFolder(const QString &folder)
{
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(folder).toStdString()), error);
    if (error) {
        throw DatabaseError(
            DatabaseError::cantOpen,
            QStringLiteral("could not create the folder %1: %2").arg(folder, QString::fromLocal8Bit(error.message())));
    }
}

// Folder first, then the pool, then the migrations; anything thrown leaves no pool behind.
std::unique_ptr<DatabasePool> openMigrated(const QString &filePath, std::chrono::milliseconds lockWait)
{
    ensureFolder(QFileInfo(filePath).absolutePath());
    DatabasePool::Options options;
    options.lockWait = lockWait;
    auto pool = std::make_unique<DatabasePool>(filePath, options);
    // migrate() returns how many migrations ran, so the checkpoint runs only after at least one.
    if (velquistMigrator().migrate(*pool) > 0) {
        // A migration that rewrote a table grew the write-ahead log to the
        // table's size; hand the space back when no other program reads.
        try {
            // Runs outside a transaction on the pool, and a failure here is swallowed so that
            // opening still succeeds.
            pool->writeWithoutTransaction([](Connection &db) { db.execute("PRAGMA wal_checkpoint(TRUNCATE)"); });
        } catch (const DatabaseError &) {
            // Only space; SQLite checkpoints on its own later.
        }
    }
    return pool;
}

} // namespace

// Throws before creating anything when Qt has no writable data folder. For a bundle id "abc" the
// path is <data folder>/abc/velquist.sqlite; an empty id puts the file directly in the data
// folder.
QString AppDatabase::filePathFor(const QString &bundleId)
{
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataFolder.isEmpty())
        throw DatabaseError(DatabaseError::cantOpen, QStringLiteral("no data folder for this user"));
    const QString folder = bundleId.isEmpty() ? dataFolder : dataFolder + u'/' + bundleId;
    return folder + QStringLiteral("/velquist.sqlite");
}

QString AppDatabase::defaultFilePath()
{
    return filePathFor(QString::fromLatin1(kBuiltInBundleId));
}

// Uses the default lock wait.
AppDatabase::AppDatabase() : AppDatabase(defaultFilePath()) {}

AppDatabase::AppDatabase(const QString &filePath, std::chrono::milliseconds lockWait)
    : m_writer(openMigrated(filePath, lockWait))
{
}

AppDatabase::~AppDatabase() = default;

// A second call does nothing. The indexer is declared after m_writer, so it is destroyed first and
// stops before the pool closes.
void AppDatabase::startSearchIndexing()
{
    if (!m_indexer)
        m_indexer = std::make_unique<SearchIndexer>(*m_writer);
}

void AppDatabase::setListening(bool isListening, qint64 appId)
{
    m_writer->write([&](Connection &db) {
        db.statement("UPDATE app SET isListening = ? WHERE id = ?").bindAll(isListening, appId).execute();
    });
}

void AppDatabase::setForwardingEnabled(bool isForwardingEnabled, qint64 appId)
{
    m_writer->write([&](Connection &db) {
        db.statement("UPDATE app SET isForwardingEnabled = ? WHERE id = ?")
            .bindAll(isForwardingEnabled, appId)
            .execute();
    });
}

void AppDatabase::updateAppSettings(qint64 appId, const QString &name, const std::optional<QString> &localUrl)
{
    m_writer->write([&](Connection &db) {
        // isForwardingEnabled is bound from localUrl.has_value(), so clearing the URL also turns
        // forwarding off.
        db.statement("UPDATE app SET name = ?, localUrl = ?, isForwardingEnabled = ? WHERE id = ?")
            .bindAll(name, localUrl, localUrl.has_value(), appId)
            .execute();
    });
}

void AppDatabase::markCloudRegistered(qint64 appId, const QString &relayId, const QString &relayUrl)
{
    m_writer->write([&](Connection &db) {
        db.statement("UPDATE app SET relayId = ?, relayUrl = ?, cloudStatus = ? WHERE id = ?")
            .bindAll(relayId, relayUrl, storedText(WebhookApp::CloudStatus::registered), appId)
            .execute();
    });
}

void AppDatabase::setCloudStatus(WebhookApp::CloudStatus status, qint64 appId)
{
    m_writer->write([&](Connection &db) {
        db.statement("UPDATE app SET cloudStatus = ? WHERE id = ?").bindAll(storedText(status), appId).execute();
    });
}

bool AppDatabase::deleteApp(const WebhookApp &app)
{
    // An app never stored has no id: false without touching the database.
    if (!app.id)
        return false;
    return m_writer->write([&](Connection &db) {
        db.statement("DELETE FROM app WHERE id = ?").bindAll(*app.id).execute();
        // changes() is read inside the same write, so it counts only this DELETE; zero means no
        // row had that id.
        return db.changes() > 0;
    });
}

bool AppDatabase::deletePayload(const Payload &payload)
{
    // Same as deleteApp: false for a payload with no id, otherwise whether the DELETE matched a
    // row.
    if (!payload.id)
        return false;
    return m_writer->write([&](Connection &db) {
        db.statement("DELETE FROM payload WHERE id = ?").bindAll(*payload.id).execute();
        return db.changes() > 0;
    });
}

void AppDatabase::deletePayloads(qint64 appId)
{
    // Deleting zero rows is not an error; nothing is returned.
    m_writer->write(
        [&](Connection &db) { db.statement("DELETE FROM payload WHERE appId = ?").bindAll(appId).execute(); });
}

void AppDatabase::updateForwardResult(qint64 id, qint64 status, const std::optional<QString> &body,
                                      const std::optional<QString> &headers)
{
    // Both result writers delegate to queries, each as one transaction on the pool.
    m_writer->write([&](Connection &db) { queries::updateForwardResult(db, id, status, body, headers); });
}

void AppDatabase::storeForwardResult(qint64 id, const StoredForwardResult &result)
{
    m_writer->write([&](Connection &db) { queries::storeForwardResult(db, id, result); });
}

qint64 AppDatabase::insertApp(const WebhookApp &app)
{
    // Returns the id that queries::insertApp yields.
    return m_writer->write([&](Connection &db) { return queries::insertApp(db, app); });
}

qint64 AppDatabase::insertPayload(const Payload &payload)
{
    return m_writer->write([&](Connection &db) { return queries::insertPayload(db, payload); });
}

std::optional<Payload> AppDatabase::payload(qint64 id)
{
    // Reads go through the pool's read path, not a write transaction.
    return m_writer->read([&](Connection &db) { return queries::payloadById(db, id); });
}

QList<Payload> AppDatabase::replayChain(qint64 payloadId)
{
    return m_writer->read([&](Connection &db) { return queries::replayChain(db, payloadId); });
}

} // namespace velquist
