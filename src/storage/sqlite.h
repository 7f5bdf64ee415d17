// SPDX-License-Identifier: MIT
#pragma once

// A thin RAII layer over the SQLite C API: connections, prepared statements
// with typed binds and columns, and transactions. Only storage's own sources
// see SQLite itself.

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QVarLengthArray>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>

struct sqlite3;
struct sqlite3_blob;
struct sqlite3_stmt;

namespace velquist {

// A failure reported by SQLite (or a row that can't be read as a record).
class DatabaseError : public std::exception
{
public:
    // SQLite's result codes that callers name; the values are SQLite's own.
    static constexpr int ok = 0;
    static constexpr int generic = 1;
    static constexpr int abort = 4;
    static constexpr int busy = 5;
    static constexpr int readOnly = 8;
    static constexpr int cantOpen = 14;
    static constexpr int mismatch = 20;
    static constexpr int misuse = 21;
    static constexpr int notADatabase = 26;
    static constexpr int constraintForeignKey = 787;
    static constexpr int constraintNotNull = 1299;
    static constexpr int constraintUnique = 2067;

    DatabaseError(int extendedCode, QString message);

    int extendedCode() const noexcept { return m_extendedCode; }
    int primaryCode() const noexcept { return m_extendedCode & 0xff; }
    // SQLite's own message (sqlite3_errmsg).
    const QString &message() const noexcept { return m_message; }
    // "SQLite error 19: UNIQUE constraint failed: app.slug"
    QString description() const;
    const char *what() const noexcept override { return m_what.constData(); }

private:
    int m_extendedCode;
    QString m_message;
    QByteArray m_what;
};

class Connection;

// A prepared statement. Statements handed out by Connection::statement() are
// cached by the connection; the handle resets and clears them when it dies.
class Statement
{
public:
    // A value's storage class; the values are SQLite's own.
    enum class ColumnType { integer = 1, real = 2, text = 3, blob = 4, null = 5 };

    Statement(Statement &&other) noexcept;
    Statement &operator=(Statement &&) = delete;
    Statement(const Statement &) = delete;
    ~Statement();

    // Binds are 1-based, like SQLite's.
    Statement &bind(int index, std::nullptr_t);
    Statement &bind(int index, qint64 value);
    Statement &bind(int index, int value) { return bind(index, qint64(value)); }
    Statement &bind(int index, bool value) { return bind(index, qint64(value ? 1 : 0)); }
    Statement &bind(int index, double value);
    Statement &bind(int index, const QString &text);
    Statement &bind(int index, QStringView text) { return bind(index, text.toString()); }
    Statement &bind(int index, const char *text) { return bind(index, QString::fromUtf8(text)); }
    Statement &bind(int index, const QByteArray &utf8Text);
    // Binds the UTF-8 text `utf8Text` without a copy. `owner` holds its bytes
    // (the text may be any part of them) and is kept until the bindings are
    // cleared.
    Statement &bind(int index, QByteArrayView utf8Text, const QByteArray &owner);
    // Dates are bound in the stored text form; an invalid date binds NULL.
    Statement &bind(int index, const QDateTime &date);
    template<typename T>
    Statement &bind(int index, const std::optional<T> &value)
    {
        return value ? bind(index, *value) : bind(index, nullptr);
    }

    template<typename... Args>
    Statement &bindAll(const Args &...args)
    {
        int index = 0;
        (bind(++index, args), ...);
        return *this;
    }

    // Advances to the next row; false when the statement is done.
    bool step();
    // Runs to completion.
    void execute();
    void reset();

    int columnCount() const;
    // -1 when the result has no column of that name.
    int columnIndex(const char *name) const;
    const char *columnName(int index) const;
    ColumnType columnType(int index) const;
    bool isNull(int index) const;
    qint64 int64(int index) const;
    double real(int index) const;
    QString text(int index) const;
    // The value's bytes as stored (a text's UTF-8), without a copy: valid
    // until the statement steps, resets or reads the column as another type.
    QByteArrayView bytes(int index) const;

private:
    friend class Connection;
    Statement(Connection &connection, sqlite3_stmt *stmt, bool owned);
    Statement(Connection &connection, sqlite3_stmt *stmt, bool *inUse);
    Statement &bindUtf8(int index, QByteArrayView utf8, QByteArray owner);

    Connection *m_connection;
    sqlite3_stmt *m_stmt;
    bool m_owned;
    bool *m_inUse = nullptr; // the cache entry's flag, for cached statements
    // Bound texts stay alive here until the bindings are cleared, so SQLite
    // need not copy them.
    QVarLengthArray<QByteArray, 12> m_texts;
};

// One SQLite connection. Not copyable; movable; used by one thread at a time.
class Connection
{
public:
    enum class OpenMode { readOnly, readWrite, readWriteCreate };

    // Opens with extended result codes and no busy wait (setBusyTimeout() sets one).
    static Connection open(const QString &path, OpenMode mode);

    Connection(Connection &&) noexcept;
    Connection &operator=(Connection &&) noexcept;
    Connection(const Connection &) = delete;
    ~Connection();

    // How long a statement waits on another connection's lock before it fails
    // with SQLITE_BUSY; 0 (the default) fails at once.
    void setBusyTimeout(std::chrono::milliseconds timeout);

    // Runs one or more statements without results.
    void execute(const char *sql);
    // A cached prepared statement for `sql` (a literal or otherwise stable
    // text; the cache is looked up by address first, then by text).
    Statement statement(const char *sql);
    // A statement prepared for one use.
    Statement prepare(const QByteArray &sql);

    qint64 lastInsertRowId() const;
    int changes() const;
    // Rows inserted, changed or deleted through this connection since it opened.
    qint64 totalChanges() const;
    // While `flag` is set and true, a running statement stops soon with
    // SQLITE_INTERRUPT; nullptr removes the check.
    void setInterruptFlag(const std::atomic_bool *flag);
    bool isInTransaction() const;

    [[noreturn]] void fail(int resultCode) const;

private:
    friend class Statement;
    friend class Transaction;
    friend class ValueReader;
    friend class DatabasePool; // installs its hooks on the writer
    struct Closer
    {
        void operator()(sqlite3 *db) const noexcept;
    };
    struct Cache;

    Connection(sqlite3 *db);
    sqlite3 *handle() const { return m_db.get(); }

    std::unique_ptr<sqlite3, Closer> m_db;
    std::unique_ptr<Cache> m_cache;
};

// Reads one TEXT or BLOB value of a row in parts, as its stored bytes,
// without loading all of it (SQLite's incremental I/O): for values of many
// megabytes read piece by piece. Valid until the connection's transaction
// ends or the row changes.
class ValueReader
{
public:
    // Throws when the row doesn't exist or the value is neither text nor blob.
    ValueReader(Connection &connection, const char *table, const char *column, qint64 rowId);
    ValueReader(const ValueReader &) = delete;
    ~ValueReader();

    qint64 size() const;
    // Up to `length` bytes from `offset`, fewer at the end of the value.
    QByteArray read(qint64 offset, qint64 length) const;

private:
    Connection &m_connection;
    sqlite3_blob *m_blob = nullptr;
};

// Rolls back in its destructor unless committed.
class Transaction
{
public:
    enum class Kind { deferred, immediate };

    explicit Transaction(Connection &connection, Kind kind = Kind::deferred);
    Transaction(const Transaction &) = delete;
    ~Transaction();
    void commit();

private:
    Connection &m_connection;
    bool m_open = true;
};

} // namespace velquist
