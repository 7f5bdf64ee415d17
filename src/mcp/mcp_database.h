// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"
#include "storage/database_pool.h"
#include "storage/forward_result_store.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace velquist {

class JsonWriter;

// One row of the detail query: a payload with its app's name and slug. The
// "always" fields are optional only because a hand-edited file may hold NULL
// (or a date no reader accepts) where the desktop application never would.
struct PayloadDetail
{
    std::optional<qint64> id;
    std::optional<qint64> appId;
    std::optional<QString> appName;
    std::optional<QString> appSlug;
    std::optional<QString> method;
    std::optional<QString> headers;
    std::optional<QString> body;
    std::optional<QString> receivedAt; // in the tool date format
    std::optional<qint64> forwardStatus;
    std::optional<QString> eventType;
    std::optional<qint64> parentId;
    std::optional<QString> forwardResponseBody;
    std::optional<QString> forwardResponseHeaders;
};

// velquist-mcp's access to the database file that the desktop application
// creates and migrates. It never creates folders or tables and never migrates:
// the schema is the desktop application's. Queries run on the pool's readers,
// changes on its writer; SQLite errors (a missing table, a busy database) are
// thrown as DatabaseError.
//
// List queries write their rows straight into a JsonWriter as one array of
// entries: "always" keys are present with null for NULL (and for a date that
// can't be read), the others only when set.
class MCPDatabase final
{
public:
    // <data folder>/<VELQUIST_BUNDLE_ID or the built-in bundle id>/velquist.sqlite
    MCPDatabase();
    // The file at `filePath`; only the file itself is created when missing.
    explicit MCPDatabase(const QString &filePath);
    MCPDatabase(const MCPDatabase &) = delete;

    // Throws when the user has no data folder.
    static QString defaultFilePath();

    DatabasePool &pool() { return m_pool; }

    QList<WebhookApp> listApps();
    std::optional<WebhookApp> app(const QString &slug);

    // Summaries of an app's payloads that are not replays, newest first. A
    // negative limit means no limit; any other is capped at 200. Outgoing
    // apps' summaries leave out "forwardStatus".
    void payloads(JsonWriter &out, const QString &appSlug, const std::optional<QString> &eventType,
                  std::optional<qint64> forwardStatus, const std::optional<QDateTime> &since,
                  const std::optional<QDateTime> &until, qint64 limit, bool withForwardStatus = true);
    std::optional<PayloadDetail> payloadDetail(qint64 id);
    // The root reached through parentId and everything that descends from it, oldest first.
    void replayChain(JsonWriter &out, qint64 payloadId);
    void errorPayloads(JsonWriter &out, const std::optional<QString> &appSlug, const std::optional<QDateTime> &since,
                       qint64 limit);
    void searchPayloads(JsonWriter &out, const QString &query, const std::optional<QString> &appSlug, qint64 limit);

    qint64 insertReplay(qint64 appId, const QString &method, const QString &headers, const QString &body,
                        const std::optional<QString> &eventType, qint64 parentId);
    void updateForwardResult(qint64 id, qint64 status, const std::optional<QString> &body,
                             const std::optional<QString> &headers);
    void storeForwardResult(qint64 id, const StoredForwardResult &result);
    // Fetches, changes the given fields and writes the app back in one write
    // transaction; none when no app has the slug.
    std::optional<WebhookApp> updateApp(const QString &slug, const std::optional<QString> &localUrl,
                                        std::optional<bool> isForwardingEnabled, std::optional<bool> isListening);

    // The snippet of a search entry: 60 characters either side of the first
    // case-insensitive match, or the first 120 when the row matched only
    // through a LIKE wildcard.
    static QString searchSnippet(const QString &body, const QString &query);

    static constexpr qint64 kMaxRows = 200;

private:
    DatabasePool m_pool;
};

// Dates in tool results: UTC, whole seconds, "yyyy-MM-ddTHH:mm:ssZ"; none
// for an invalid date or one outside the years 1 to 9999, which results
// write as null.
std::optional<QString> toolDateText(const QDateTime &date);

} // namespace velquist
