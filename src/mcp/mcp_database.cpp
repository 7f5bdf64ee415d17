// SPDX-License-Identifier: MIT
#include "mcp/mcp_database.h"

#include "core/character_cut.h"
#include "core/stored_date.h"
#include "core/text_encoding.h"
#include "mcp/json_writer.h"
#include "storage/app_database.h"
#include "storage/queries.h"
#include "storage/record_mapping.h"
#include "storage/search_index.h"
#include "velquist/build_config.h"

#include <QHash>

namespace velquist {

using namespace Qt::StringLiterals;

namespace {

// A limit above kMaxRows is lowered to it; any smaller value is passed on to the query's LIMIT
// unchanged.
qint64 cappedLimit(qint64 limit)
{
    return qMin(limit, MCPDatabase::kMaxRows);
}

// The tool date of the form every writer stores, "yyyy-MM-dd HH:mm:ss.SSS"
// (UTC), cut and pasted without building a date; none for any other text.
std::optional<QString> toolDateOfStoredForm(QByteArrayView text)
{
    // Only the exact 23-character stored form is handled here, checked character by character. Any
    // other text returns none, and toolDate then falls back to readStoredDate.
    if (text.size() != 23)
        return std::nullopt;
    for (int i = 0; i < 23; ++i) {
        const char c = text[i];
        // Separators must sit at fixed positions: '-' at 4 and 7, a space at 10, ':' at 13 and 16,
        // and '.' at 19. Every other position must be a digit.
        const bool ok = i == 4 || i == 7 ? c == '-'
            : i == 10                    ? c == ' '
            : i == 13 || i == 16         ? c == ':'
            : i == 19                    ? c == '.'
                                         : c >= '0' && c <= '9';
        if (!ok)
            return std::nullopt;
    }
    const auto number = [&](int at, int digits) {
        int value = 0;
        for (int i = 0; i < digits; ++i)
            value = value * 10 + (text[at + i] - '0');
        return value;
    };
    // Correct characters do not make a valid date. A month of 13, or day 31 in a 30-day month,
    // fails QDate::isValid. An hour above 23, or a minute or second above 59, is also refused.
    if (!QDate::isValid(number(0, 4), number(5, 2), number(8, 2)) || number(11, 2) > 23 || number(14, 2) > 59
        || number(17, 2) > 59) {
        return std::nullopt;
    }
    // The first 19 characters are copied, the space at 10 becomes 'T', and 'Z' overwrites the '.'
    // at 19. This drops the milliseconds and gives "yyyy-MM-ddTHH:mm:ssZ", the same shape
    // toolDateText writes. The stored form is already UTC, so no conversion is needed.
    char tool[20];
    std::copy_n(text.data(), 19, tool);
    tool[10] = 'T';
    tool[19] = 'Z';
    return QString::fromLatin1(tool, 20);
}

// The tool date text of a stored date column; none for NULL or a text no
// reader accepts.
std::optional<QString> toolDate(const Statement &row, int index)
{
    // Integer and real columns are read as seconds since the epoch. Text and any other column type
    // go to the default branch, which tries the fixed stored form first and then any text
    // readStoredDate accepts.
    switch (row.columnType(index)) {
    case Statement::ColumnType::null:
        return std::nullopt;
    case Statement::ColumnType::integer:
        return toolDateText(dateFromEpochSeconds(double(row.int64(index))));
    case Statement::ColumnType::real:
        return toolDateText(dateFromEpochSeconds(row.real(index)));
    default:
        if (auto fast = toolDateOfStoredForm(row.bytes(index)))
            return fast;
        if (const auto date = readStoredDate(row.text(index)))
            return toolDateText(*date);
        return std::nullopt;
    }
}

std::optional<qint64> optionalInteger(const Statement &row, int index)
{
    return row.isNull(index) ? std::nullopt : std::optional(row.int64(index));
}

std::optional<QString> optionalText(const Statement &row, int index)
{
    return row.isNull(index) ? std::nullopt : std::optional(row.text(index));
}

// Writes one column of the current row as the value of `name`. "Always"
// members write null for NULL; "present" members are left out instead.
class EntryWriter
{
public:
    // The writer keeps references to both the JSON writer and the row, so it must not outlive
    // either.
    EntryWriter(JsonWriter &out, const Statement &row) : m_out(out), m_row(row) {}

    // The key is always written; a NULL column gives the value null.
    void integer(QLatin1StringView name, int index)
    {
        m_out.key(name);
        if (m_row.isNull(index))
            m_out.null();
        else
            m_out.value(m_row.int64(index));
    }
    // For a NULL column neither the key nor a value is written, so the member is missing from the
    // object.
    void presentInteger(QLatin1StringView name, int index)
    {
        if (!m_row.isNull(index))
            m_out.key(name).value(m_row.int64(index));
    }
    void text(QLatin1StringView name, int index)
    {
        m_out.key(name);
        if (m_row.isNull(index))
            m_out.null();
        else
            writeText(index);
    }
    void presentText(QLatin1StringView name, int index)
    {
        if (!m_row.isNull(index)) {
            m_out.key(name);
            writeText(index);
        }
    }
    // A NULL column and a date text that no reader accepts both come out as null.
    void date(QLatin1StringView name, int index)
    {
        m_out.key(name);
        if (const auto date = toolDate(m_row, index))
            m_out.value(*date);
        else
            m_out.null();
    }

private:
    // Straight from SQLite's bytes; text that isn't UTF-8 goes the way Qt
    // would read it, with replacement characters.
    void writeText(int index)
    {
        // Valid UTF-8 is copied straight into the output, with no QString in between. Other bytes
        // are decoded with replacement characters, and a leading U+FEFF is kept.
        const QByteArrayView bytes = m_row.bytes(index);
        if (bytes.isValidUtf8())
            m_out.utf8Value(bytes);
        else
            m_out.value(textFromUtf8(bytes));
    }

    JsonWriter &m_out;
    const Statement &m_row;
};

// Members are written in key order, as QJsonObject would hold them.

// Columns: id, appId, method, eventType, receivedAt, forwardStatus, parentId.
void writeSummary(JsonWriter &out, const Statement &row, bool withForwardStatus)
{
    // Keys are written in alphabetical order (appId, eventType, forwardStatus, id, method,
    // receivedAt), so the output matches a sorted QJsonObject.
    EntryWriter e(out, row);
    out.beginObject();
    e.integer("appId"_L1, 1);
    e.presentText("eventType"_L1, 3);
    // When requested, forwardStatus is always present, and is null for a NULL column.
    if (withForwardStatus)
        e.integer("forwardStatus"_L1, 5);
    e.integer("id"_L1, 0);
    e.text("method"_L1, 2);
    e.date("receivedAt"_L1, 4);
    out.endObject();
}

// Column positions of "SELECT payload.*", looked up once per statement.
struct PayloadColumns
{
    // Columns are found by name, so the order of "SELECT p.*" does not matter. If any column is
    // missing, the constructor throws before an entry using these positions is written.
    explicit PayloadColumns(const Statement &row)
        : id(row.columnIndex("id")),
          appId(row.columnIndex("appId")),
          method(row.columnIndex("method")),
          headers(row.columnIndex("headers")),
          body(row.columnIndex("body")),
          eventType(row.columnIndex("eventType")),
          receivedAt(row.columnIndex("receivedAt")),
          forwardStatus(row.columnIndex("forwardStatus")),
          forwardResponseBody(row.columnIndex("forwardResponseBody")),
          parentId(row.columnIndex("parentId")),
          forwardResponseHeaders(row.columnIndex("forwardResponseHeaders"))
    {
        for (const int index : {id, appId, method, headers, body, eventType, receivedAt, forwardStatus,
                                forwardResponseBody, parentId, forwardResponseHeaders}) {
            if (index < 0)
                throw DatabaseError(DatabaseError::generic, QStringLiteral("table payload lacks a column"));
        }
    }

    int id, appId, method, headers, body, eventType, receivedAt, forwardStatus, forwardResponseBody, parentId,
        forwardResponseHeaders;
};

// Keys are again in alphabetical order. eventType, forwardResponseBody and parentId are left out
// when NULL, while body and method become null.
void writeChainEntry(JsonWriter &out, const Statement &row, const PayloadColumns &c)
{
    EntryWriter e(out, row);
    out.beginObject();
    e.integer("appId"_L1, c.appId);
    e.text("body"_L1, c.body);
    e.presentText("eventType"_L1, c.eventType);
    e.presentText("forwardResponseBody"_L1, c.forwardResponseBody);
    e.integer("forwardStatus"_L1, c.forwardStatus);
    e.integer("id"_L1, c.id);
    e.text("method"_L1, c.method);
    e.presentInteger("parentId"_L1, c.parentId);
    e.date("receivedAt"_L1, c.receivedAt);
    out.endObject();
}

// Columns: id, appId, appName, appSlug, method, eventType, receivedAt,
// forwardStatus, forwardResponseBody.
void writeErrorEntry(JsonWriter &out, const Statement &row)
{
    EntryWriter e(out, row);
    out.beginObject();
    e.integer("appId"_L1, 1);
    e.text("appName"_L1, 2);
    e.text("appSlug"_L1, 3);
    e.presentText("eventType"_L1, 5);
    // The response body is cut to its first 1000 grapheme characters, so a cut never splits a
    // character. The member is left out when the column is NULL.
    if (!row.isNull(8))
        out.key("forwardResponseBody"_L1).value(firstCharacters(row.text(8), 1000));
    e.integer("forwardStatus"_L1, 7);
    e.integer("id"_L1, 0);
    e.text("method"_L1, 4);
    e.date("receivedAt"_L1, 6);
    out.endObject();
}

// Columns: id, appId, appName, appSlug, method, eventType, receivedAt,
// forwardStatus, body.
void writeSearchEntry(JsonWriter &out, const Statement &row, const QString &query)
{
    EntryWriter e(out, row);
    out.beginObject();
    e.integer("appId"_L1, 1);
    e.text("appName"_L1, 2);
    e.text("appSlug"_L1, 3);
    // A NULL body is searched as empty text. With a non-empty query, nothing is found there, and
    // the snippet is the empty string.
    out.key("bodySnippet"_L1).value(MCPDatabase::searchSnippet(row.isNull(8) ? QString() : row.text(8), query));
    e.presentText("eventType"_L1, 5);
    // Here forwardStatus is left out when NULL, unlike the error and summary entries, which write
    // null.
    e.presentInteger("forwardStatus"_L1, 7);
    e.integer("id"_L1, 0);
    e.text("method"_L1, 4);
    e.date("receivedAt"_L1, 6);
    out.endObject();
}

template<typename WriteEntry>
void writeEntries(JsonWriter &out, Statement &statement, WriteEntry writeEntry)
{
    // The brackets are written even when the statement yields no row, so an empty result is "[]".
    out.beginArray();
    while (statement.step())
        writeEntry(statement);
    out.endArray();
}

// How each column of `app` that the record knows is written from it.
using AppColumnBinder = void (*)(Statement &, int, const WebhookApp &);

const QHash<QByteArray, AppColumnBinder> &appColumnBinders()
{
    // The table is built once, on the first call; C++ makes that static initialisation happen only
    // once even across threads. id has no entry, because it is the WHERE key, not a SET column.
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
    // Each quote is doubled and the result wrapped in quotes. For example, the name a"b becomes
    // "a""b".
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
    // In table_xinfo rows, column 1 is the name, column 5 the primary-key position (above 0 for
    // key columns), and column 6 is non-zero for hidden or generated columns, which cannot be
    // assigned.
    Statement columns = db.statement("PRAGMA table_xinfo(app)");
    while (columns.step()) {
        const QByteArray name = columns.bytes(1).toByteArray();
        const bool isKey = columns.int64(5) > 0;
        const bool isGenerated = columns.int64(6) != 0;
        const AppColumnBinder binder = binders.value(name);
        // Key columns, generated or hidden columns, and columns without a binder are left out of
        // the SET list, so their stored values stay as they are.
        if (isKey || isGenerated || !binder)
            continue;
        if (!bindInOrder.isEmpty())
            sql += ", ";
        sql += quotedIdentifier(name) + " = ?";
        bindInOrder.append(binder);
    }
    sql += " WHERE id = ?";

    // Parameters are numbered from 1, in the order the SET list was built, and the id comes last.
    // For example, with only name and slug known, the SQL is UPDATE app SET "name" = ?, "slug" = ?
    // WHERE id = ?, with the id bound at 3.
    Statement update = db.statement(sql.constData());
    int index = 0;
    for (const AppColumnBinder binder : std::as_const(bindInOrder))
        binder(update, ++index, app);
    update.bind(++index, app.id);
    update.execute();
}

} // namespace

// Converts the date to UTC and writes it to the second, dropping milliseconds. A year from 1 to
// 9999 always fits the four digits.
std::optional<QString> toolDateText(const QDateTime &date)
{
    // Outside the years 1 to 9999 a date has no form of four-digit years.
    if (!date.isValid())
        return std::nullopt;
    const QDateTime utc = date.toUTC();
    const QDate day = utc.date();
    const QTime time = utc.time();
    if (day.year() < 1 || day.year() > 9999)
        return std::nullopt;
    // Written by hand: QDateTime::toString costs more than the row's query.
    char text[20];
    // Digits are written right to left, and shorter values are padded with zeros. For example,
    // month 3 becomes "03".
    auto put = [&text](int at, int value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10)
            text[at + i] = char('0' + value % 10);
    };
    put(0, day.year(), 4);
    text[4] = '-';
    put(5, day.month(), 2);
    text[7] = '-';
    put(8, day.day(), 2);
    text[10] = 'T';
    put(11, time.hour(), 2);
    text[13] = ':';
    put(14, time.minute(), 2);
    text[16] = ':';
    put(17, time.second(), 2);
    text[19] = 'Z';
    return QString::fromLatin1(text, 20);
}

QString MCPDatabase::defaultFilePath()
{
    // A variable that is set wins, also when it is empty: then the file lies
    // directly in the data folder.
    return AppDatabase::filePathFor(qEnvironmentVariableIsSet("VELQUIST_BUNDLE_ID")
                                        ? qEnvironmentVariable("VELQUIST_BUNDLE_ID")
                                        : QString::fromLatin1(kBuiltInBundleId));
}

MCPDatabase::MCPDatabase() : MCPDatabase(defaultFilePath()) {}

MCPDatabase::MCPDatabase(const QString &filePath) : m_pool(filePath, DatabasePool::Options{.createFile = true}) {}

QList<WebhookApp> MCPDatabase::listApps()
{
    return m_pool.read(&queries::allApps);
}

std::optional<WebhookApp> MCPDatabase::app(const QString &slug)
{
    return m_pool.read([&](Connection &db) { return queries::appBySlug(db, slug); });
}

void MCPDatabase::payloads(JsonWriter &out, const QString &appSlug, const std::optional<QString> &eventType,
                           std::optional<qint64> forwardStatus, const std::optional<QDateTime> &since,
                           const std::optional<QDateTime> &until, qint64 limit, bool withForwardStatus)
{
    // Only rows without a parentId are listed. Replays stored by insertReplay carry their source's
    // id, so they do not appear here.
    QByteArray sql = "SELECT p.id, p.appId, p.method, p.eventType, p.receivedAt, p.forwardStatus, p.parentId\n"
                     "FROM payload p\n"
                     "JOIN app a ON p.appId = a.id\n"
                     "WHERE a.slug = ?\n"
                     "AND p.parentId IS NULL";
    // Each optional filter adds its placeholder here, and the binds below must follow the same
    // order. Otherwise a value would land on the wrong "?".
    if (eventType)
        sql += " AND p.eventType = ?";
    if (forwardStatus)
        sql += " AND p.forwardStatus = ?";
    if (since)
        sql += " AND p.receivedAt >= ?";
    if (until)
        sql += " AND p.receivedAt <= ?";
    // Newest first, so the limit keeps the most recent rows.
    sql += " ORDER BY p.receivedAt DESC LIMIT ?";

    m_pool.read([&](Connection &db) {
        // At most sixteen distinct texts, so the connection's statement cache stays small.
        Statement statement = db.statement(sql.constData());
        int index = 0;
        // Parameters are numbered from 1: the pre-increment binds the slug at 1, then each present
        // filter at the next number, and the limit last.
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
        writeEntries(out, statement, [&](const Statement &row) { writeSummary(out, row, withForwardStatus); });
    });
}

std::optional<PayloadDetail> MCPDatabase::payloadDetail(qint64 id)
{
    // None is returned when no payload has this id, or when its app row is missing, since the
    // inner JOIN drops that row.
    return m_pool.read([&](Connection &db) -> std::optional<PayloadDetail> {
        Statement statement = db.statement("SELECT p.*, a.name as appName, a.slug as appSlug\n"
                                           "FROM payload p\n"
                                           "JOIN app a ON p.appId = a.id\n"
                                           "WHERE p.id = ?");
        statement.bindAll(id);
        if (!statement.step())
            return std::nullopt;
        const PayloadColumns c(statement);
        const int appName = statement.columnIndex("appName");
        const int appSlug = statement.columnIndex("appSlug");
        return PayloadDetail{
            .id = optionalInteger(statement, c.id),
            .appId = optionalInteger(statement, c.appId),
            .appName = optionalText(statement, appName),
            .appSlug = optionalText(statement, appSlug),
            .method = optionalText(statement, c.method),
            .headers = optionalText(statement, c.headers),
            .body = optionalText(statement, c.body),
            .receivedAt = toolDate(statement, c.receivedAt),
            .forwardStatus = optionalInteger(statement, c.forwardStatus),
            .eventType = optionalText(statement, c.eventType),
            .parentId = optionalInteger(statement, c.parentId),
            .forwardResponseBody = optionalText(statement, c.forwardResponseBody),
            .forwardResponseHeaders = optionalText(statement, c.forwardResponseHeaders),
        };
    });
}

void MCPDatabase::replayChain(JsonWriter &out, qint64 payloadId)
{
    m_pool.read([&](Connection &db) {
        const std::optional<queries::ReplayChainRoot> root = queries::replayChainRoot(db, payloadId);
        // A payload with no chain root still gives a valid empty array, "[]".
        if (!root) {
            out.beginArray().endArray();
            return;
        }
        Statement statement = queries::replayChainRows(db, *root);
        const PayloadColumns columns(statement);
        writeEntries(out, statement, [&](const Statement &row) { writeChainEntry(out, row, columns); });
    });
}

void MCPDatabase::errorPayloads(JsonWriter &out, const std::optional<QString> &appSlug,
                                const std::optional<QDateTime> &since, qint64 limit)
{
    // The comparison is not true for a NULL forwardStatus, so payloads without a forward result
    // are never listed.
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

    m_pool.read([&](Connection &db) {
        Statement statement = db.statement(sql.constData());
        int index = 0;
        if (appSlug)
            statement.bind(++index, *appSlug);
        if (since)
            statement.bind(++index, *since);
        // Parameters follow the order of the clauses added above, and the limit is always last.
        statement.bind(++index, cappedLimit(limit));
        writeEntries(out, statement, [&](const Statement &row) { writeErrorEntry(out, row); });
    });
}

void MCPDatabase::searchPayloads(JsonWriter &out, const QString &query, const std::optional<QString> &appSlug,
                                 qint64 limit)
{
    m_pool.read([&](Connection &db) {
        // With the desktop application's trigram index, only the rows it
        // names (and those it hasn't reached) are matched against the LIKE:
        // read from them when they are few, else newest first with the index
        // on receivedAt, letting through only them. Without the index, every
        // row is matched.
        const search::Candidates candidates(db, query);
        QByteArray sql = "SELECT p.id, p.appId, a.name as appName, a.slug as appSlug,\n"
                         "p.method, p.eventType, p.receivedAt, p.forwardStatus, p.body\n";
        // With few candidates, the rows are read from the candidate source and joined to payload
        // by id. Otherwise the whole table is read, newest first, and the candidates' clause only
        // filters it.
        if (candidates.few())
            sql += "FROM " + candidates.source() + " AS c CROSS JOIN payload p ON p.id = c.cid\n";
        else
            sql += "FROM payload p\n";
        sql += "JOIN app a ON p.appId = a.id\n"
               "WHERE ";
        if (candidates.narrows() && !candidates.few())
            sql += candidates.clause("p.id") + " AND ";
        // The query is bound as a parameter and placed between two % wildcards, so it matches
        // anywhere in the body.
        sql += "p.body LIKE '%' || ? || '%'";
        if (appSlug)
            sql += " AND a.slug = ?";
        // Rows received at the same instant come newest stored first, with
        // or without the index.
        sql += " ORDER BY p.receivedAt DESC, p.id DESC LIMIT ?";

        // When candidates narrow the search, the SQL text includes the candidates' own SQL. It is
        // then made with prepare() instead of statement().
        Statement statement = candidates.narrows() ? db.prepare(sql) : db.statement(sql.constData());
        // Both binding calls start at parameter 1 and return the next free number. That is why the
        // binds below use post-increment, unlike the other queries.
        int index = candidates.few() ? candidates.bindSource(statement, 1) : candidates.bind(statement, 1);
        statement.bind(index++, query);
        if (appSlug)
            statement.bind(index++, *appSlug);
        statement.bind(index++, cappedLimit(limit));
        writeEntries(out, statement, [&](const Statement &row) { writeSearchEntry(out, row, query); });
    });
}

qint64 MCPDatabase::insertReplay(qint64 appId, const QString &method, const QString &headers, const QString &body,
                                 const std::optional<QString> &eventType, qint64 parentId)
{
    // Stored as a new payload received now, in UTC, with parentId pointing at its source, so it
    // joins that payload's replay chain. No forward result is set here; updateForwardResult or
    // storeForwardResult records it later.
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

void MCPDatabase::storeForwardResult(qint64 id, const StoredForwardResult &result)
{
    m_pool.write([&](Connection &db) { queries::storeForwardResult(db, id, result); });
}

std::optional<WebhookApp> MCPDatabase::updateApp(const QString &slug, const std::optional<QString> &localUrl,
                                                 std::optional<bool> isForwardingEnabled,
                                                 std::optional<bool> isListening)
{
    // The lookup, the changes and the UPDATE all run within the same write call.
    return m_pool.write([&](Connection &db) -> std::optional<WebhookApp> {
        std::optional<WebhookApp> app = queries::appBySlug(db, slug);
        // For an unknown slug, none is returned and nothing is written.
        if (!app)
            return std::nullopt;
        // Only the fields passed in are changed. Any field left unset keeps the value just read.
        if (localUrl)
            app->localUrl = *localUrl;
        if (isForwardingEnabled)
            app->isForwardingEnabled = *isForwardingEnabled;
        if (isListening)
            app->isListening = *isListening;
        // Every known column is written back from the record, including the ones left unchanged.
        updateAppRow(db, *app);
        return app;
    });
}

QString MCPDatabase::searchSnippet(const QString &body, const QString &query)
{
    // Matching ignores case. For example, with a match at 200 and a query 5 units long, the
    // snippet runs from 60 characters before 200 to 60 characters after 205.
    const qsizetype at = body.indexOf(query, 0, Qt::CaseInsensitive);
    // Without a match, the snippet is the body's first 120 grapheme characters.
    if (at < 0)
        return firstCharacters(body, 120);
    return charactersAround(body, at, at + query.size(), 60, 60);
}

} // namespace velquist
