// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"
#include "storage/database_pool.h"
#include "storage/forward_result_store.h"

#include <QList>

#include <memory>

namespace velquist {

class SearchIndexer;

// The desktop application's one handle on its SQLite file. Opening creates
// the data folder and file and applies the migrations; every operation is one
// short transaction on the pool and hands database errors to its caller.
class AppDatabase
{
public:
    // Opens <generic data folder>/<bundle id>/velquist.sqlite.
    AppDatabase();
    // Opens the file at `filePath` (its folder is created when missing).
    // Writes wait up to `lockWait` for the other program's write transaction.
    explicit AppDatabase(const QString &filePath, std::chrono::milliseconds lockWait = DatabasePool::kLockWait);
    ~AppDatabase();

    // <data folder>/<bundle id>/velquist.sqlite, or <data folder>/velquist.sqlite
    // for an empty id; throws when the user has no data folder.
    static QString filePathFor(const QString &bundleId);
    // The file of the built-in bundle id.
    static QString defaultFilePath();

    DatabasePool &writer() const { return *m_writer; }

    // Starts keeping the search index up to date in the background
    // (SearchIndexer); the desktop application calls it once it runs.
    // Searches are right without it, only slower on rows not yet indexed.
    void startSearchIndexing();

    void setListening(bool isListening, qint64 appId);
    void setForwardingEnabled(bool isForwardingEnabled, qint64 appId);
    // The app settings sheet's save: name and forwarding URL; forwarding is on
    // exactly when there is a URL.
    void updateAppSettings(qint64 appId, const QString &name, const std::optional<QString> &localUrl);
    void markCloudRegistered(qint64 appId, const QString &relayId, const QString &relayUrl);
    void setCloudStatus(WebhookApp::CloudStatus status, qint64 appId);
    // Whether a row was deleted; the app's payloads go with it.
    bool deleteApp(const WebhookApp &app);
    // Whether a row was deleted; its replays keep existing with no parent.
    bool deletePayload(const Payload &payload);
    void deletePayloads(qint64 appId);
    void updateForwardResult(qint64 id, qint64 status, const std::optional<QString> &body,
                             const std::optional<QString> &headers);
    void storeForwardResult(qint64 id, const StoredForwardResult &result);
    // The new app's id.
    qint64 insertApp(const WebhookApp &app);
    // The new payload's id.
    qint64 insertPayload(const Payload &payload);

    std::optional<Payload> payload(qint64 id);
    QList<Payload> replayChain(qint64 payloadId);

private:
    std::unique_ptr<DatabasePool> m_writer;
    std::unique_ptr<SearchIndexer> m_indexer; // stops before the pool closes
};

} // namespace velquist
