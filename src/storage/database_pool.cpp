#include "storage/database_pool.h"

#include <sqlite3.h>

#include <cstring>

namespace velquist {

namespace {

void updateHook(void *context, int /*operation*/, const char * /*database*/, const char *table, sqlite3_int64)
{
    static_cast<QSet<QString> *>(context)->insert(QString::fromUtf8(table));
}

void rollbackHook(void *context)
{
    static_cast<QSet<QString> *>(context)->clear();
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

    m_writer = std::make_unique<Connection>(openConnection(m_options.createFile));
    m_writer->execute("PRAGMA journal_mode = WAL");
    m_writer->execute("PRAGMA synchronous = NORMAL");
    m_writer->execute("PRAGMA foreign_keys = ON");
    sqlite3_update_hook(m_writer->handle(), &updateHook, &m_changedTables);
    sqlite3_rollback_hook(m_writer->handle(), &rollbackHook, &m_changedTables);
    sqlite3_set_authorizer(m_writer->handle(), &writerAuthorizer, &m_droppingTable);
}

DatabasePool::~DatabasePool()
{
    m_workers.waitForDone();
}

Connection DatabasePool::openConnection(bool create)
{
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
    return Connection::open(m_path, flags);
}

namespace {

// Holds the writer for one caller at a time, in the order callers arrived.
class WriterTurn
{
public:
    WriterTurn(std::mutex &mutex, std::condition_variable &turn, quint64 &next, quint64 &serving)
        : m_lock(mutex), m_turn(turn), m_serving(serving)
    {
        const quint64 mine = next++;
        m_turn.wait(m_lock, [&] { return m_serving == mine; });
        // The writer is ours; other callers only touch the counters.
        m_lock.unlock();
    }
    ~WriterTurn()
    {
        m_lock.lock();
        ++m_serving;
        m_lock.unlock();
        m_turn.notify_all();
    }

private:
    std::unique_lock<std::mutex> m_lock;
    std::condition_variable &m_turn;
    quint64 &m_serving;
};

} // namespace

void DatabasePool::writeImpl(const Body &body)
{
    WriterTurn turn(m_writerMutex, m_writerTurn, m_nextTicket, m_servingTicket);
    m_changedTables.clear();
    {
        Transaction transaction(*m_writer, Transaction::Kind::immediate);
        body(*m_writer);
        transaction.commit();
    }
    publishChanges();
}

void DatabasePool::writeRawImpl(const Body &body)
{
    WriterTurn turn(m_writerMutex, m_writerTurn, m_nextTicket, m_servingTicket);
    m_changedTables.clear();
    body(*m_writer);
    if (sqlite3_get_autocommit(m_writer->handle()))
        publishChanges();
}

void DatabasePool::publishChanges()
{
    if (m_changedTables.isEmpty())
        return;
    const QSet<QString> tables = std::exchange(m_changedTables, {});
    std::vector<std::shared_ptr<ChangeListener>> listeners;
    {
        std::lock_guard lock(m_listenerMutex);
        for (const auto &[id, listener] : m_listeners)
            listeners.push_back(listener);
    }
    for (const auto &listener : listeners)
        (*listener)(tables);
}

void DatabasePool::readImpl(const Body &body)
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
            reader = std::make_unique<Connection>(openConnection(false));
            reader->execute("PRAGMA foreign_keys = ON");
            reader->execute("PRAGMA query_only = ON");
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
    std::lock_guard lock(m_listenerMutex);
    const int id = ++m_nextListenerId;
    m_listeners.emplace_back(id, std::make_shared<ChangeListener>(std::move(listener)));
    return id;
}

void DatabasePool::removeChangeListener(int id)
{
    std::lock_guard lock(m_listenerMutex);
    std::erase_if(m_listeners, [id](const auto &entry) { return entry.first == id; });
}

} // namespace velquist
