#include "mcp/mcp_database.h"

#include "mcp/character_cut.h"
#include "storage/queries.h"
#include "storage/record_mapping.h"
#include "storage/stored_date.h"
#include "velquist/build_config.h"

#include <QHash>
#include <QSet>
#include <QStandardPaths>

#include <sqlite3.h>

namespace velquist {

namespace {

constexpr const char kAppBySlug[] = "SELECT * FROM app WHERE slug = ? LIMIT 1";

qint64 cappedLimit(qint64 limit)
{
    return qMin(limit, MCPDatabase::kMaxRows);
}

// Typed reads of one result column into JSON values; NULL gives JSON null.
class EntryReader
{
public:
    explicit EntryReader(const Statement &row) : m_row(row) {}

    QJsonValue integer(int index) const
    {
        return m_row.isNull(index) ? QJsonValue() : QJsonValue(m_row.int64(index));
    }
    QJsonValue text(int index) const { return m_row.isNull(index) ? QJsonValue() : QJsonValue(m_row.text(index)); }
    QJsonValue date(int index) const
    {
        switch (m_row.columnType(index)) {
        case SQLITE_NULL:
            return {};
        case SQLITE_INTEGER:
            return toolDateText(dateFromEpochSeconds(double(m_row.int64(index))));
        case SQLITE_FLOAT:
            return toolDateText(dateFromEpochSeconds(m_row.real(index)));
        default:
            if (const auto date = readStoredDate(m_row.text(index)))
                return toolDateText(*date);
            return {};
        }
    }

    int index(const char *column) const
    {
        const int found = m_row.columnIndex(column);
        if (found < 0)
            throw DatabaseError(SQLITE_ERROR, QStringLiteral("no such column: %1").arg(QLatin1String(column)));
        return found;
    }

private:
    const Statement &m_row;
};

// Puts a key only when its value is not null ("when not NULL" keys).
void insertPresent(QJsonObject &entry, const QString &key, const QJsonValue &value)
{
    if (!value.isNull())
        entry.insert(key, value);
}

QJsonObject summaryEntry(const Statement &row)
{
    // Columns: id, appId, method, eventType, receivedAt, forwardStatus, parentId.
    const EntryReader r(row);
    QJsonObject entry{
        {QStringLiteral("id"), r.integer(0)},
        {QStringLiteral("appId"), r.integer(1)},
        {QStringLiteral("method"), r.text(2)},
        {QStringLiteral("receivedAt"), r.date(4)},
        {QStringLiteral("forwardStatus"), r.integer(5)},
    };
    insertPresent(entry, QStringLiteral("eventType"), r.text(3));
    return entry;
}

QJsonObject chainEntry(const Statement &row)
{
    const EntryReader r(row);
    QJsonObject entry{
        {QStringLiteral("id"), r.integer(r.index("id"))},
        {QStringLiteral("appId"), r.integer(r.index("appId"))},
        {QStringLiteral("method"), r.text(r.index("method"))},
        {QStringLiteral("body"), r.text(r.index("body"))},
        {QStringLiteral("receivedAt"), r.date(r.index("receivedAt"))},
        {QStringLiteral("forwardStatus"), r.integer(r.index("forwardStatus"))},
    };
    insertPresent(entry, QStringLiteral("eventType"), r.text(r.index("eventType")));
    insertPresent(entry, QStringLiteral("parentId"), r.integer(r.index("parentId")));
    insertPresent(entry, QStringLiteral("forwardResponseBody"), r.text(r.index("forwardResponseBody")));
    return entry;
}

// A chain entry with the app's name and slug and both header texts.
QJsonObject detailEntry(const Statement &row)
{
    const EntryReader r(row);
    QJsonObject entry = chainEntry(row);
    entry.insert(QStringLiteral("appName"), r.text(r.index("appName")));
    entry.insert(QStringLiteral("appSlug"), r.text(r.index("appSlug")));
    entry.insert(QStringLiteral("headers"), r.text(r.index("headers")));
    insertPresent(entry, QStringLiteral("forwardResponseHeaders"), r.text(r.index("forwardResponseHeaders")));
    return entry;
}

// The keys that error and search entries share. Columns: id, appId, appName,
// appSlug, method, eventType, receivedAt, forwardStatus, then one of
// forwardResponseBody or body.
QJsonObject appPayloadEntry(const EntryReader &r)
{
    QJsonObject entry{
        {QStringLiteral("id"), r.integer(0)},
        {QStringLiteral("appId"), r.integer(1)},
        {QStringLiteral("appName"), r.text(2)},
        {QStringLiteral("appSlug"), r.text(3)},
        {QStringLiteral("method"), r.text(4)},
        {QStringLiteral("receivedAt"), r.date(6)},
    };
    insertPresent(entry, QStringLiteral("eventType"), r.text(5));
    return entry;
}

QJsonObject errorEntry(const Statement &row)
{
    const EntryReader r(row);
    QJsonObject entry = appPayloadEntry(r);
    entry.insert(QStringLiteral("forwardStatus"), r.integer(7));
    if (!row.isNull(8))
        entry.insert(QStringLiteral("forwardResponseBody"), firstCharacters(row.text(8), 1000));
    return entry;
}

QJsonObject searchEntry(const Statement &row, const QString &query)
{
    const EntryReader r(row);
    QJsonObject entry = appPayloadEntry(r);
    insertPresent(entry, QStringLiteral("forwardStatus"), r.integer(7));
    entry.insert(QStringLiteral("bodySnippet"), MCPDatabase::searchSnippet(row.isNull(8) ? QString() : row.text(8), query));
    return entry;
}

template<typename MakeEntry>
QJsonArray fetchEntries(Statement &statement, MakeEntry makeEntry)
{
    QJsonArray entries;
    while (statement.step())
        entries.append(makeEntry(statement));
    return entries;
}

std::optional<WebhookApp> fetchApp(Connection &db, const QString &slug)
{
    Statement statement = db.statement(kAppBySlug);
    statement.bindAll(slug);
    if (!statement.step())
        return std::nullopt;
    return decodeApp(statement);
}

// The id the ancestor walk ends on, and whether it ended by meeting an id it
// had already seen (a cycle, only possible in a file edited by hand).
std::pair<qint64, bool> chainRoot(Connection &db, qint64 payloadId)
{
    Statement parentOf = db.statement("SELECT parentId FROM payload WHERE id = ?");
    QSet<qint64> seen{payloadId};
    qint64 current = payloadId;
    for (;;) {
        parentOf.reset();
        parentOf.bindAll(current);
        if (!parentOf.step() || parentOf.isNull(0))
            return {current, false};
        current = parentOf.int64(0);
        if (seen.contains(current))
            return {current, true};
        seen.insert(current);
    }
}

// How each column of `app` that the record knows is written from it.
using AppColumnBinder = void (*)(Statement &, int, const WebhookApp &);

const QHash<QByteArray, AppColumnBinder> &appColumnBinders()
{
    static const QHash<QByteArray, AppColumnBinder> binders{
        {"name", [](Statement &s, int i, const WebhookApp &a) { s.bind(i, a.name); }},
        {"slug", [](Statement &s, int i, const WebhookApp &a) { s.bind(i, a.slug); }},
        {"appType", [](Statement &s, int i, const WebhookApp &a) { s.bind(i, storedText(a.appType)); }},
        {"relayId", [](Statement &s, int i, const WebhookApp &a) { s.bind(i, a.relayId); }},
        {"relayUrl", [](Statement &s, int i, const WebhookApp &a) { s.bind(i, a.relayUrl); }},
        {"baseRelayId", [](Statement &s, int i, const WebhookApp &a) { s.bind(i, a.baseRelayId); }},
        {"localUrl", [](Statement &s, int i, const WebhookApp &a) { s.bind(i, a.localUrl); }},
        {"isListening", [](Statement &s, int i, const WebhookApp &a) { s.bind(i, a.isListening); }},
        {"isForwardingEnabled", [](Statement &s, int i, const WebhookApp &a) { s.bind(i, a.isForwardingEnabled); }},
        {"cloudStatus", [](Statement &s, int i, const WebhookApp &a) { s.bind(i, storedText(a.cloudStatus)); }},
        {"createdAt", [](Statement &s, int i, const WebhookApp &a) { s.bind(i, a.createdAt); }},
    };
    return binders;
}

QByteArray quotedIdentifier(QByteArray name)
{
    name.replace('"', "\"\"");
    return '"' + name + '"';
}

// One UPDATE that writes every column of `app` but the key from the record.
// The column list is the table's as SQLite reports it; a column the record
// doesn't know keeps its stored value.
void updateAppRow(Connection &db, const WebhookApp &app)
{
    const auto &binders = appColumnBinders();
    QList<AppColumnBinder> bindInOrder;
    QByteArray sql = "UPDATE app SET ";
    Statement columns = db.statement("PRAGMA table_xinfo(app)");
    while (columns.step()) {
        const QByteArray name = columns.bytes(1);
        const bool isKey = columns.int64(5) > 0;
        const bool isGenerated = columns.int64(6) != 0;
        const AppColumnBinder binder = binders.value(name);
        if (isKey || isGenerated || !binder)
            continue;
        if (!bindInOrder.isEmpty())
            sql += ", ";
        sql += quotedIdentifier(name) + " = ?";
        bindInOrder.append(binder);
    }
    sql += " WHERE id = ?";

    Statement update = db.statement(sql.constData());
    int index = 0;
    for (const AppColumnBinder binder : std::as_const(bindInOrder))
        binder(update, ++index, app);
    update.bind(++index, app.id);
    update.execute();
}

} // namespace

QString toolDateText(const QDateTime &date)
{
    return date.toUTC().toString(Qt::ISODate);
}

QString MCPDatabase::defaultFilePath()
{
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataFolder.isEmpty())
        throw DatabaseError(SQLITE_CANTOPEN, QStringLiteral("no data folder for this user"));
    // A variable that is set wins, also when it is empty: then the file lies
    // directly in the data folder.
    const QString bundleId = qEnvironmentVariableIsSet("VELQUIST_BUNDLE_ID")
        ? qEnvironmentVariable("VELQUIST_BUNDLE_ID")
        : QString::fromLatin1(kBuiltInBundleId);
    const QString folder = bundleId.isEmpty() ? dataFolder : dataFolder + u'/' + bundleId;
    return folder + QStringLiteral("/velquist.sqlite");
}

MCPDatabase::MCPDatabase() : MCPDatabase(defaultFilePath()) {}

MCPDatabase::MCPDatabase(const QString &filePath) : m_pool(filePath, DatabasePool::Options{.createFile = true}) {}

QList<WebhookApp> MCPDatabase::listApps()
{
    return m_pool.read([](Connection &db) {
        Statement statement = db.statement("SELECT * FROM app ORDER BY createdAt ASC");
        return fetchAll(statement, decodeApp);
    });
}

std::optional<WebhookApp> MCPDatabase::app(const QString &slug)
{
    return m_pool.read([&](Connection &db) { return fetchApp(db, slug); });
}

QJsonArray MCPDatabase::payloads(const QString &appSlug, const std::optional<QString> &eventType,
                                 std::optional<qint64> forwardStatus, const std::optional<QDateTime> &since,
                                 const std::optional<QDateTime> &until, qint64 limit)
{
    QByteArray sql = "SELECT p.id, p.appId, p.method, p.eventType, p.receivedAt, p.forwardStatus, p.parentId\n"
                     "FROM payload p\n"
                     "JOIN app a ON p.appId = a.id\n"
                     "WHERE a.slug = ?\n"
                     "AND p.parentId IS NULL";
    if (eventType)
        sql += " AND p.eventType = ?";
    if (forwardStatus)
        sql += " AND p.forwardStatus = ?";
    if (since)
        sql += " AND p.receivedAt >= ?";
    if (until)
        sql += " AND p.receivedAt <= ?";
    sql += " ORDER BY p.receivedAt DESC LIMIT ?";

    return m_pool.read([&](Connection &db) {
        // At most sixteen distinct texts, so the connection's statement cache stays small.
        Statement statement = db.statement(sql.constData());
        int index = 0;
        statement.bind(++index, appSlug);
        if (eventType)
            statement.bind(++index, *eventType);
        if (forwardStatus)
            statement.bind(++index, *forwardStatus);
        if (since)
            statement.bind(++index, *since);
        if (until)
            statement.bind(++index, *until);
        statement.bind(++index, cappedLimit(limit));
        return fetchEntries(statement, summaryEntry);
    });
}

std::optional<QJsonObject> MCPDatabase::payloadDetail(qint64 id)
{
    return m_pool.read([&](Connection &db) -> std::optional<QJsonObject> {
        Statement statement = db.statement("SELECT p.*, a.name as appName, a.slug as appSlug\n"
                                           "FROM payload p\n"
                                           "JOIN app a ON p.appId = a.id\n"
                                           "WHERE p.id = ?");
        statement.bindAll(id);
        if (!statement.step())
            return std::nullopt;
        return detailEntry(statement);
    });
}

QJsonArray MCPDatabase::replayChain(qint64 payloadId)
{
    return m_pool.read([&](Connection &db) {
        const auto [root, inCycle] = chainRoot(db, payloadId);
        // Inside a cycle UNION drops rows already produced, which ends the
        // recursion; everywhere else the links form a tree and UNION ALL ends.
        Statement statement = inCycle ? db.statement("WITH RECURSIVE chain(id) AS (\n"
                                                     "    SELECT ?\n"
                                                     "    UNION\n"
                                                     "    SELECT p.id FROM payload p JOIN chain c ON p.parentId = c.id\n"
                                                     ")\n"
                                                     "SELECT payload.* FROM payload\n"
                                                     "JOIN chain ON payload.id = chain.id\n"
                                                     "ORDER BY payload.receivedAt ASC")
                                      : db.statement("WITH RECURSIVE chain(id) AS (\n"
                                                     "    SELECT ?\n"
                                                     "    UNION ALL\n"
                                                     "    SELECT p.id FROM payload p JOIN chain c ON p.parentId = c.id\n"
                                                     ")\n"
                                                     "SELECT payload.* FROM payload\n"
                                                     "JOIN chain ON payload.id = chain.id\n"
                                                     "ORDER BY payload.receivedAt ASC");
        statement.bindAll(root);
        return fetchEntries(statement, chainEntry);
    });
}

QJsonArray MCPDatabase::errorPayloads(const std::optional<QString> &appSlug, const std::optional<QDateTime> &since,
                                      qint64 limit)
{
    QByteArray sql = "SELECT p.id, p.appId, a.name as appName, a.slug as appSlug,\n"
                     "p.method, p.eventType, p.receivedAt, p.forwardStatus, p.forwardResponseBody\n"
                     "FROM payload p\n"
                     "JOIN app a ON p.appId = a.id\n"
                     "WHERE p.forwardStatus >= 400";
    if (appSlug)
        sql += " AND a.slug = ?";
    if (since)
        sql += " AND p.receivedAt >= ?";
    sql += " ORDER BY p.receivedAt DESC LIMIT ?";

    return m_pool.read([&](Connection &db) {
        Statement statement = db.statement(sql.constData());
        int index = 0;
        if (appSlug)
            statement.bind(++index, *appSlug);
        if (since)
            statement.bind(++index, *since);
        statement.bind(++index, cappedLimit(limit));
        return fetchEntries(statement, errorEntry);
    });
}

QJsonArray MCPDatabase::searchPayloads(const QString &query, const std::optional<QString> &appSlug, qint64 limit)
{
    QByteArray sql = "SELECT p.id, p.appId, a.name as appName, a.slug as appSlug,\n"
                     "p.method, p.eventType, p.receivedAt, p.forwardStatus, p.body\n"
                     "FROM payload p\n"
                     "JOIN app a ON p.appId = a.id\n"
                     "WHERE p.body LIKE '%' || ? || '%'";
    if (appSlug)
        sql += " AND a.slug = ?";
    sql += " ORDER BY p.receivedAt DESC LIMIT ?";

    return m_pool.read([&](Connection &db) {
        Statement statement = db.statement(sql.constData());
        int index = 0;
        statement.bind(++index, query);
        if (appSlug)
            statement.bind(++index, *appSlug);
        statement.bind(++index, cappedLimit(limit));
        return fetchEntries(statement, [&](const Statement &row) { return searchEntry(row, query); });
    });
}

qint64 MCPDatabase::insertReplay(qint64 appId, const QString &method, const QString &headers, const QString &body,
                                 const std::optional<QString> &eventType, qint64 parentId)
{
    Payload replay;
    replay.appId = appId;
    replay.method = method;
    replay.headers = headers;
    replay.body = body;
    replay.eventType = eventType;
    replay.receivedAt = QDateTime::currentDateTimeUtc();
    replay.parentId = parentId;
    return m_pool.write([&](Connection &db) { return queries::insertPayload(db, replay); });
}

void MCPDatabase::updateForwardResult(qint64 id, qint64 status, const std::optional<QString> &body,
                                      const std::optional<QString> &headers)
{
    m_pool.write([&](Connection &db) { queries::updateForwardResult(db, id, status, body, headers); });
}

std::optional<WebhookApp> MCPDatabase::updateApp(const QString &slug, const std::optional<QString> &localUrl,
                                                 std::optional<bool> isForwardingEnabled,
                                                 std::optional<bool> isListening)
{
    return m_pool.write([&](Connection &db) -> std::optional<WebhookApp> {
        std::optional<WebhookApp> app = fetchApp(db, slug);
        if (!app)
            return std::nullopt;
        if (localUrl)
            app->localUrl = *localUrl;
        if (isForwardingEnabled)
            app->isForwardingEnabled = *isForwardingEnabled;
        if (isListening)
            app->isListening = *isListening;
        updateAppRow(db, *app);
        return app;
    });
}

QString MCPDatabase::searchSnippet(const QString &body, const QString &query)
{
    const qsizetype at = body.indexOf(query, 0, Qt::CaseInsensitive);
    if (at < 0)
        return firstCharacters(body, 120);
    return charactersAround(body, at, at + query.size(), 60, 60);
}

} // namespace velquist
