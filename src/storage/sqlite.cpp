// SPDX-License-Identifier: MIT
#include "storage/sqlite.h"

#include "core/stored_date.h"
#include "core/text_encoding.h"

#include <sqlite3.h>

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velquist {

static_assert(DatabaseError::ok == SQLITE_OK && DatabaseError::generic == SQLITE_ERROR
              && DatabaseError::abort == SQLITE_ABORT && DatabaseError::busy == SQLITE_BUSY
              && DatabaseError::readOnly == SQLITE_READONLY && DatabaseError::cantOpen == SQLITE_CANTOPEN
              && DatabaseError::mismatch == SQLITE_MISMATCH && DatabaseError::misuse == SQLITE_MISUSE
              && DatabaseError::notADatabase == SQLITE_NOTADB
              && DatabaseError::constraintForeignKey == SQLITE_CONSTRAINT_FOREIGNKEY
              && DatabaseError::constraintNotNull == SQLITE_CONSTRAINT_NOTNULL
              && DatabaseError::constraintUnique == SQLITE_CONSTRAINT_UNIQUE);
static_assert(int(Statement::ColumnType::integer) == SQLITE_INTEGER && int(Statement::ColumnType::real) == SQLITE_FLOAT
              && int(Statement::ColumnType::text) == SQLITE_TEXT && int(Statement::ColumnType::blob) == SQLITE_BLOB
              && int(Statement::ColumnType::null) == SQLITE_NULL);

DatabaseError::DatabaseError(int extendedCode, QString message)
    : m_extendedCode(extendedCode), m_message(std::move(message)), m_what(m_message.toUtf8())
{
}

namespace {

// The error of a failed call, from the connection's current state.
DatabaseError errorOf(sqlite3 *db, int resultCode)
{
    const int code = db ? sqlite3_extended_errcode(db) : resultCode;
    const char *text = db ? sqlite3_errmsg(db) : sqlite3_errstr(resultCode);
    // The connection may report a stale code when the failure came from elsewhere.
    return DatabaseError((code & 0xff) == (resultCode & 0xff) ? code : resultCode, QString::fromUtf8(text));
}

} // namespace

QString DatabaseError::description() const
{
    return QStringLiteral("SQLite error %1: %2").arg(m_extendedCode).arg(m_message);
}

// --- Statement ---------------------------------------------------------------

Statement::Statement(Connection &connection, sqlite3_stmt *stmt, bool owned)
    : m_connection(&connection), m_stmt(stmt), m_owned(owned)
{
}

Statement::Statement(Connection &connection, sqlite3_stmt *stmt, bool *inUse)
    : m_connection(&connection), m_stmt(stmt), m_owned(false), m_inUse(inUse)
{
}

Statement::Statement(Statement &&other) noexcept
    : m_connection(other.m_connection),
      m_stmt(std::exchange(other.m_stmt, nullptr)),
      m_owned(other.m_owned),
      m_inUse(std::exchange(other.m_inUse, nullptr)),
      m_texts(std::move(other.m_texts))
{
}

Statement::~Statement()
{
    if (!m_stmt)
        return;
    if (m_owned) {
        sqlite3_finalize(m_stmt);
        return;
    }
    // Back to the cache clean: no running step, no stale or dangling bindings.
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
    if (m_inUse)
        *m_inUse = false;
}

namespace {
void check(sqlite3_stmt *stmt, int rc)
{
    if (rc != SQLITE_OK)
        throw errorOf(sqlite3_db_handle(stmt), rc);
}
} // namespace

Statement &Statement::bind(int index, std::nullptr_t)
{
    check(m_stmt, sqlite3_bind_null(m_stmt, index));
    return *this;
}

Statement &Statement::bind(int index, qint64 value)
{
    check(m_stmt, sqlite3_bind_int64(m_stmt, index, value));
    return *this;
}

Statement &Statement::bind(int index, double value)
{
    check(m_stmt, sqlite3_bind_double(m_stmt, index, value));
    return *this;
}

Statement &Statement::bindUtf8(int index, QByteArrayView utf8, QByteArray owner)
{
    // An empty view may have no address; SQLite takes a null one as NULL.
    check(m_stmt,
          sqlite3_bind_text64(m_stmt, index, utf8.isEmpty() ? "" : utf8.data(), quint64(utf8.size()), SQLITE_STATIC,
                              SQLITE_UTF8));
    // Replacing an earlier text of this index is safe now that SQLite holds the new one.
    if (m_texts.size() < index)
        m_texts.resize(index);
    m_texts[index - 1] = std::move(owner);
    return *this;
}

Statement &Statement::bind(int index, const QString &text)
{
    // A short ASCII text (a method, a slug, an event type) goes through the
    // stack and SQLite copies it into its own small-allocation pool, which
    // is cheaper than a heap copy kept here.
    constexpr qsizetype shortText = 128;
    if (text.size() <= shortText) {
        char ascii[shortText];
        qsizetype length = 0;
        for (const QChar c : text) {
            if (c.unicode() >= 0x80)
                break;
            ascii[length++] = char(c.unicode());
        }
        if (length == text.size()) {
            check(m_stmt, sqlite3_bind_text64(m_stmt, index, ascii, quint64(length), SQLITE_TRANSIENT, SQLITE_UTF8));
            return *this;
        }
    }
    QByteArray utf8 = text.toUtf8();
    const QByteArrayView view(utf8);
    return bindUtf8(index, view, std::move(utf8));
}

Statement &Statement::bind(int index, const QByteArray &utf8Text)
{
    // Bytes the array does not own (QByteArray::fromRawData) may be gone
    // before the statement runs, so SQLite copies those.
    QByteArray shared = utf8Text;
    if (!shared.isEmpty() && !shared.data_ptr().isMutable()) {
        check(m_stmt,
              sqlite3_bind_text64(m_stmt, index, shared.constData(), quint64(shared.size()), SQLITE_TRANSIENT,
                                  SQLITE_UTF8));
        return *this;
    }
    const QByteArrayView view(shared);
    return bindUtf8(index, view, std::move(shared));
}

Statement &Statement::bind(int index, QByteArrayView utf8Text, const QByteArray &owner)
{
    Q_ASSERT(utf8Text.isEmpty()
             || (utf8Text.data() >= owner.constData() && utf8Text.data() + utf8Text.size() <= owner.constEnd()));
    return bindUtf8(index, utf8Text, owner);
}

Statement &Statement::bind(int index, const QDateTime &date)
{
    // An invalid date, or one outside the years 1 to 9999, has no stored
    // form; NULL lets a NOT NULL column refuse it instead of storing a text
    // that no reader accepts.
    char text[kStoredDateLength];
    if (!formatStoredDate(date, text))
        return bind(index, nullptr);
    check(m_stmt, sqlite3_bind_text(m_stmt, index, text, kStoredDateLength, SQLITE_TRANSIENT));
    return *this;
}

bool Statement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    const DatabaseError error = errorOf(sqlite3_db_handle(m_stmt), rc);
    sqlite3_reset(m_stmt);
    throw error;
}

void Statement::execute()
{
    while (step()) {}
}

void Statement::reset()
{
    sqlite3_reset(m_stmt);
}

int Statement::columnCount() const
{
    return sqlite3_column_count(m_stmt);
}

int Statement::columnIndex(const char *name) const
{
    const int count = sqlite3_column_count(m_stmt);
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(sqlite3_column_name(m_stmt, i), name) == 0)
            return i;
    }
    return -1;
}

const char *Statement::columnName(int index) const
{
    return sqlite3_column_name(m_stmt, index);
}

Statement::ColumnType Statement::columnType(int index) const
{
    return ColumnType(sqlite3_column_type(m_stmt, index));
}

bool Statement::isNull(int index) const
{
    return sqlite3_column_type(m_stmt, index) == SQLITE_NULL;
}

qint64 Statement::int64(int index) const
{
    return sqlite3_column_int64(m_stmt, index);
}

double Statement::real(int index) const
{
    return sqlite3_column_double(m_stmt, index);
}

QString Statement::text(int index) const
{
    // BLOBs are read as UTF-8 text too; a leading U+FEFF stays part of it.
    const auto *data = static_cast<const char *>(sqlite3_column_blob(m_stmt, index));
    const int size = sqlite3_column_bytes(m_stmt, index);
    return textFromUtf8(QByteArrayView(data, size));
}

QByteArrayView Statement::bytes(int index) const
{
    const auto *data = static_cast<const char *>(sqlite3_column_blob(m_stmt, index));
    return QByteArrayView(data, sqlite3_column_bytes(m_stmt, index));
}

// --- Connection --------------------------------------------------------------

struct Connection::Cache
{
    struct Entry
    {
        std::string sql;
        sqlite3_stmt *stmt = nullptr;
        bool inUse = false;
    };
    // Entries by text (the key views the entry's own copy) and, as a shortcut
    // for the literals callers pass, by the address of the text they passed.
    std::unordered_map<std::string_view, std::unique_ptr<Entry>> byText;
    std::unordered_map<const char *, Entry *> byAddress;

    ~Cache()
    {
        for (auto &[sql, entry] : byText)
            sqlite3_finalize(entry->stmt);
    }
};

void Connection::Closer::operator()(sqlite3 *db) const noexcept
{
    sqlite3_close_v2(db);
}

Connection::Connection(sqlite3 *db) : m_db(db), m_cache(std::make_unique<Cache>()) {}
Connection::Connection(Connection &&) noexcept = default;
Connection &Connection::operator=(Connection &&) noexcept = default;

Connection::~Connection()
{
    // Statements go before the connection they belong to.
    m_cache.reset();
}

Connection Connection::open(const QString &path, OpenMode mode)
{
    const int access = mode == OpenMode::readOnly ? SQLITE_OPEN_READONLY
        : mode == OpenMode::readWrite             ? SQLITE_OPEN_READWRITE
                                                  : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    sqlite3 *db = nullptr;
    const int rc =
        sqlite3_open_v2(path.toUtf8().constData(), &db, access | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE, nullptr);
    if (rc != SQLITE_OK) {
        const DatabaseError error = errorOf(db, rc);
        sqlite3_close_v2(db);
        throw error;
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, 0);
    return Connection(db);
}

void Connection::execute(const char *sql)
{
    const int rc = sqlite3_exec(m_db.get(), sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        fail(rc);
}

Statement Connection::statement(const char *sql)
{
    Cache &cache = *m_cache;
    Cache::Entry *entry = nullptr;
    if (auto found = cache.byAddress.find(sql);
        found != cache.byAddress.end() && std::strcmp(found->second->sql.c_str(), sql) == 0) {
        entry = found->second;
    } else {
        if (auto known = cache.byText.find(std::string_view(sql)); known != cache.byText.end()) {
            entry = known->second.get();
        } else {
            auto fresh = std::make_unique<Cache::Entry>();
            fresh->sql = sql;
            const int rc = sqlite3_prepare_v3(m_db.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &fresh->stmt, nullptr);
            if (rc != SQLITE_OK) {
                sqlite3_finalize(fresh->stmt);
                fail(rc);
            }
            entry = fresh.get();
            const std::string_view key(entry->sql);
            cache.byText.emplace(key, std::move(fresh));
        }
        // Addresses of texts that are not literals may be reused by other
        // texts (hence the comparison above); keep the shortcut bounded.
        if (cache.byAddress.size() > 4 * cache.byText.size() + 64)
            cache.byAddress.clear();
        cache.byAddress.insert_or_assign(sql, entry);
    }
    if (entry->inUse) // the same text is already running further up the stack
        return prepare(QByteArray(sql));
    entry->inUse = true;
    return Statement(*this, entry->stmt, &entry->inUse);
}

Statement Connection::prepare(const QByteArray &sql)
{
    sqlite3_stmt *stmt = nullptr;
    const int rc = sqlite3_prepare_v2(m_db.get(), sql.constData(), int(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK)
        fail(rc);
    return Statement(*this, stmt, true);
}

void Connection::setBusyTimeout(std::chrono::milliseconds timeout)
{
    sqlite3_busy_timeout(m_db.get(), int(timeout.count()));
}

void Connection::setInterruptFlag(const std::atomic_bool *flag)
{
    // Checked every thousand virtual-machine steps: often enough to stop a
    // long scan at once, rarely enough to cost nothing.
    constexpr int kSteps = 1000;
    if (!flag) {
        sqlite3_progress_handler(m_db.get(), 0, nullptr, nullptr);
        return;
    }
    sqlite3_progress_handler(
        m_db.get(), kSteps,
        [](void *context) { return static_cast<const std::atomic_bool *>(context)->load() ? 1 : 0; },
        const_cast<std::atomic_bool *>(flag));
}

qint64 Connection::lastInsertRowId() const
{
    return sqlite3_last_insert_rowid(m_db.get());
}

int Connection::changes() const
{
    return sqlite3_changes(m_db.get());
}

qint64 Connection::totalChanges() const
{
    return sqlite3_total_changes64(m_db.get());
}

bool Connection::isInTransaction() const
{
    return !sqlite3_get_autocommit(m_db.get());
}

void Connection::fail(int resultCode) const
{
    throw errorOf(m_db.get(), resultCode);
}

// --- ValueReader -------------------------------------------------------------

ValueReader::ValueReader(Connection &connection, const char *table, const char *column, qint64 rowId)
    : m_connection(connection)
{
    const int rc = sqlite3_blob_open(connection.handle(), "main", table, column, rowId, 0, &m_blob);
    if (rc != SQLITE_OK) {
        const DatabaseError error = errorOf(connection.handle(), rc);
        sqlite3_blob_close(m_blob);
        throw error;
    }
}

ValueReader::~ValueReader()
{
    sqlite3_blob_close(m_blob);
}

qint64 ValueReader::size() const
{
    return sqlite3_blob_bytes(m_blob);
}

QByteArray ValueReader::read(qint64 offset, qint64 length) const
{
    const qint64 available = qMax<qint64>(0, size() - offset);
    QByteArray bytes(qMin(length, available), Qt::Uninitialized);
    if (bytes.isEmpty())
        return bytes;
    const int rc = sqlite3_blob_read(m_blob, bytes.data(), int(bytes.size()), int(offset));
    if (rc != SQLITE_OK)
        m_connection.fail(rc);
    return bytes;
}

// --- Transaction -------------------------------------------------------------

// BEGIN, COMMIT and ROLLBACK come from the statement cache: parsing them
// anew for every short write costs a noticeable share of its time.
Transaction::Transaction(Connection &connection, Kind kind) : m_connection(connection)
{
    m_connection.statement(kind == Kind::immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED").execute();
}

Transaction::~Transaction()
{
    if (!m_open || sqlite3_get_autocommit(m_connection.handle()))
        return;
    try {
        m_connection.statement("ROLLBACK").execute();
    } catch (...) {
        sqlite3_exec(m_connection.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void Transaction::commit()
{
    m_connection.statement("COMMIT").execute();
    m_open = false;
}

} // namespace velquist
