// SPDX-License-Identifier: MIT
#include "storage/database_pool.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

namespace velquist {

namespace {

// Collects the changed tables and rows without allocating on every row.
void updateHook(void *context, int operation, const char * /*database*/, const char *table, sqlite3_int64 rowId)
{
    auto &log = *static_cast<DatabasePool::ChangeLog *>(context);
    auto entry = std::find_if(log.tables.begin(), log.tables.end(),
                              [table](const DatabasePool::ChangeLog::Table &known) { return known.name == table; });
    if (entry == log.tables.end()) {
        log.tables.push_back({table, {}, false});
        entry = log.tables.end() - 1;
    }
    entry->used = true;
    DatabasePool::RowChanges &changes = entry->changes;
    if (changes.allRows)
        return;
    if (changes.rows.size() >= DatabasePool::kMaxListedRows) {
        changes.allRows = true;
        changes.rows.clear();
        return;
    }
    using Kind = DatabasePool::RowChange::Kind;
    changes.rows.push_back({rowId,
                            operation == SQLITE_INSERT       ? Kind::inserted
                                : operation == SQLITE_DELETE ? Kind::deleted
                                                             : Kind::updated});
}

void rollbackHook(void *context)
{
    static_cast<DatabasePool::ChangeLog *>(context)->clear();
}

// SQLite skips the update hook when it empties a table by truncation. Telling
// it to "ignore" the delete authorisation keeps the delete but turns that
// optimisation off, so every deleted row is reported. DROP TABLE asks for the
// same authorisation right after its own and would take "ignore" as "do
// nothing", so that one request is granted.
int writerAuthorizer(void *context, int action, const char *table, const char *, const char *, const char *)
{
    auto &dropping = *static_cast<std::string *>(context);
    switch (action) {
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TEMP_TABLE:
    case SQLITE_DROP_VIEW:
    case SQLITE_DROP_TEMP_VIEW:
        dropping = table ? table : "";
        return SQLITE_OK;
    case SQLITE_DELETE:
        if (!table || std::strncmp(table, "sqlite_", 7) == 0)
            return SQLITE_OK;
        if (!dropping.empty() && dropping == table) {
            dropping.clear();
            return SQLITE_OK;
        }
        return SQLITE_IGNORE;
    default:
        dropping.clear();
        return SQLITE_OK;
    }
}

} // namespace

DatabasePool::DatabasePool(const QString &path, Options options) : m_path(path), m_options(options)
{
    m_workers.setMaxThreadCount(qMax(2, m_options.maxReaders + 1));
    m_workers.setExpiryTimeout(30000);

    m_writer = std::make_unique<Connection>(openConnection(m_options.createFile, false));
    sqlite3_update_hook(m_writer->handle(), &updateHook, &m_changes);
    sqlite3_rollback_hook(m_writer->handle(), &rollbackHook, &m_changes);
    sqlite3_set_authorizer(m_writer->handle(), &writerAuthorizer, &m_droppingTable);
}

DatabasePool::~DatabasePool()
{
    m_workers.waitForDone();
}

// The settings and a first read wait for a lock as a write does: a
// connection that closes takes the file's exclusive lock for a moment to
// checkpoint, and the other program may be switching the journal mode. Once
// the first read has run, a reader holds its shared lock on the file for as
// long as it is open, so from then on a read never meets a lock it must wait
// for; the writer keeps waiting for the other program's write transactions.
Connection DatabasePool::openConnection(bool create, bool queryOnly)
{
    Connection connection =
        Connection::open(m_path, create ? Connection::OpenMode::readWriteCreate : Connection::OpenMode::readWrite);
    connection.setBusyTimeout(m_options.lockWait);
    connection.execute("PRAGMA journal_mode = WAL");
    connection.execute("PRAGMA synchronous = NORMAL");
    connection.execute("PRAGMA foreign_keys = ON");
    if (queryOnly)
        connection.execute("PRAGMA query_only = ON");
    connection.execute("SELECT count(*) FROM sqlite_master");
    if (queryOnly)
        connection.setBusyTimeout(std::chrono::milliseconds(0));
    return connection;
}

Connection DatabasePool::openReader()
{
    return openConnection(false, true);
}

// Holds the writer for one caller at a time, in the order callers arrived.
class DatabasePool::WriterTurn
{
public:
    explicit WriterTurn(DatabasePool &pool) : m_pool(pool)
    {
        if (m_pool.m_writerThread.load(std::memory_order_relaxed) == std::this_thread::get_id())
            throw DatabaseError(SQLITE_MISUSE, QStringLiteral("a write was started inside a write on the same thread"));
        std::unique_lock lock(m_pool.m_writerMutex);
        const quint64 mine = m_pool.m_nextTicket++;
        m_pool.m_writerTurn.wait(lock, [&] { return m_pool.m_servingTicket == mine; });
        m_pool.m_writerThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    WriterTurn(const WriterTurn &) = delete;
    ~WriterTurn()
    {
        m_pool.m_writerThread.store(std::thread::id(), std::memory_order_relaxed);
        {
            std::lock_guard lock(m_pool.m_writerMutex);
            ++m_pool.m_servingTicket;
        }
        m_pool.m_writerTurn.notify_all();
    }

private:
    DatabasePool &m_pool;
};

void DatabasePool::writeImpl(BodyRef body)
{
    WriterTurn turn(*this);
    m_changes.clear();
    {
        Transaction transaction(*m_writer, Transaction::Kind::immediate);
        body(*m_writer);
        transaction.commit();
    }
    publishChanges();
}

void DatabasePool::writeRawImpl(BodyRef body)
{
    WriterTurn turn(*this);
    m_changes.clear();
    body(*m_writer);
    if (!m_writer->isInTransaction())
        publishChanges();
}

void DatabasePool::ChangeLog::clear()
{
    for (Table &table : tables) {
        table.used = false;
        table.changes.rows.clear();
        table.changes.allRows = false;
    }
}

bool DatabasePool::ChangeLog::empty() const
{
    return std::none_of(tables.begin(), tables.end(), [](const Table &table) { return table.used; });
}

void DatabasePool::publishChanges()
{
    if (m_changes.empty())
        return;
    std::shared_ptr<const Listeners> listeners;
    {
        std::lock_guard lock(m_listenerMutex);
        listeners = m_listeners;
    }
    if (!listeners->empty()) {
        QSet<QString> tables;
        for (const ChangeLog::Table &table : m_changes.tables) {
            if (table.used)
                tables.insert(QString::fromStdString(table.name));
        }
        for (const Listener &listener : *listeners) {
            if (listener.tables) {
                (*listener.tables)(tables);
                continue;
            }
            for (const ChangeLog::Table &table : m_changes.tables) {
                if (table.used && table.name == listener.table)
                    (*listener.rows)(table.changes);
            }
        }
    }
    m_changes.clear();
}

void DatabasePool::readImpl(BodyRef body)
{
    std::unique_ptr<Connection> reader;
    {
        std::unique_lock lock(m_readerMutex);
        m_readerFree.wait(lock, [&] { return !m_idleReaders.empty() || m_openReaders < m_options.maxReaders; });
        if (!m_idleReaders.empty()) {
            reader = std::move(m_idleReaders.back());
            m_idleReaders.pop_back();
        } else {
            ++m_openReaders;
        }
    }
    auto giveBack = [&] {
        {
            std::lock_guard lock(m_readerMutex);
            if (reader)
                m_idleReaders.push_back(std::move(reader));
            else
                --m_openReaders;
        }
        m_readerFree.notify_one();
    };

    try {
        if (!reader) {
            reader = std::make_unique<Connection>(openConnection(false, true));
        }
        {
            Transaction transaction(*reader, Transaction::Kind::deferred);
            body(*reader);
            transaction.commit();
        }
    } catch (...) {
        giveBack();
        throw;
    }
    giveBack();
}

int DatabasePool::addChangeListener(ChangeListener listener)
{
    auto shared = std::make_shared<ChangeListener>(std::move(listener));
    std::lock_guard lock(m_listenerMutex);
    const int id = ++m_nextListenerId;
    auto next = std::make_shared<Listeners>(*m_listeners);
    next->push_back({id, std::move(shared), {}, {}});
    m_listeners = std::move(next);
    return id;
}

int DatabasePool::addRowChangeListener(const QString &table, RowChangeListener listener)
{
    auto shared = std::make_shared<RowChangeListener>(std::move(listener));
    std::lock_guard lock(m_listenerMutex);
    const int id = ++m_nextListenerId;
    auto next = std::make_shared<Listeners>(*m_listeners);
    next->push_back({id, {}, table.toStdString(), std::move(shared)});
    m_listeners = std::move(next);
    return id;
}

void DatabasePool::removeChangeListener(int id)
{
    std::lock_guard lock(m_listenerMutex);
    auto next = std::make_shared<Listeners>(*m_listeners);
    std::erase_if(*next, [id](const Listener &entry) { return entry.id == id; });
    m_listeners = std::move(next);
}

} // namespace velquist
