// SPDX-License-Identifier: MIT
#pragma once

#include "storage/sqlite.h"

#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>
#include <QCoroTask>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace velquist {

// One writer and up to five reader connections on one SQLite file, in WAL
// mode with foreign keys on. The writer waits up to `lockWait` (kLockWait in
// both programs) for another connection's write lock, on every write and
// while it opens, then fails with SQLITE_BUSY; readers wait only while they
// open (WAL lets a read go on beside any writer).
//
// Writes run one transaction at a time on the writer, in submission order;
// a write started inside another write on the same thread fails with
// SQLITE_MISUSE instead of waiting for itself. Reads run in a read transaction
// on a reader (opened when first needed, query_only), in parallel with the
// writer.
class DatabasePool
{
public:
    // How long a write waits for the other program's write transaction
    // before it fails with SQLITE_BUSY: long enough for any of the short
    // transactions both programs run, short enough for a webhook sender's
    // own time-out (10 s and more) to see the 503 that follows.
    static constexpr std::chrono::milliseconds kLockWait{5000};

    struct Options
    {
        bool createFile = true;
        int maxReaders = 5;
        std::chrono::milliseconds lockWait = kLockWait;
    };

    // Called after each commit on the writer with the tables it changed, on
    // the committing thread while the writer is still held (so in commit order).
    // Rows deleted or updated by foreign-key actions count as changes.
    using ChangeListener = std::function<void(const QSet<QString> &tables)>;

    // One row that a commit inserted, updated or deleted.
    struct RowChange
    {
        enum class Kind { inserted, updated, deleted };
        qint64 rowId = 0;
        Kind kind = Kind::inserted;
    };
    // The rows one commit changed in one table, in the order they changed;
    // past kMaxListedRows only `allRows` is set.
    struct RowChanges
    {
        std::vector<RowChange> rows;
        bool allRows = false;
    };
    static constexpr size_t kMaxListedRows = 4096;
    using RowChangeListener = std::function<void(const RowChanges &changes)>;

    // What the writer's hooks collect during one transaction; kept between
    // commits so that recording a row doesn't allocate.
    struct ChangeLog
    {
        struct Table
        {
            std::string name;
            RowChanges changes;
            bool used = false;
        };
        std::vector<Table> tables;
        void clear();
        bool empty() const;
    };

    explicit DatabasePool(const QString &path, Options options);
    explicit DatabasePool(const QString &path) : DatabasePool(path, Options{}) {}
    DatabasePool(const DatabasePool &) = delete;
    ~DatabasePool();

    const QString &path() const { return m_path; }

    // One immediate transaction on the writer: committed when `fn` returns,
    // rolled back when it throws.
    template<typename F>
    auto write(F &&fn) -> std::invoke_result_t<F, Connection &>
    {
        return invokeWith(fn, [this](BodyRef body) { writeImpl(body); });
    }

    // The writer without a transaction (migrations switch pragmas around theirs).
    template<typename F>
    auto writeWithoutTransaction(F &&fn) -> std::invoke_result_t<F, Connection &>
    {
        return invokeWith(fn, [this](BodyRef body) { writeRawImpl(body); });
    }

    // One read transaction on a reader connection.
    template<typename F>
    auto read(F &&fn) -> std::invoke_result_t<F, Connection &>
    {
        return invokeWith(fn, [this](BodyRef body) { readImpl(body); });
    }

    // The same, run on the pool's worker threads; the awaiting thread is never
    // blocked and resumes on its own event loop.
    template<typename F>
    auto asyncWrite(F fn) -> QCoro::Task<std::invoke_result_t<F, Connection &>>
    {
        return awaitOutcome(startOnWorkers([this, fn = std::move(fn)]() mutable { return write(fn); }));
    }

    template<typename F>
    auto asyncRead(F fn) -> QCoro::Task<std::invoke_result_t<F, Connection &>>
    {
        return awaitOutcome(startOnWorkers([this, fn = std::move(fn)]() mutable { return read(fn); }));
    }

    // Listeners must not throw; they run while the writer is held, so they
    // should only hand work elsewhere.
    int addChangeListener(ChangeListener listener);
    // Called like a change listener, for commits that changed `table`, with
    // the rows they changed there.
    int addRowChangeListener(const QString &table, RowChangeListener listener);
    void removeChangeListener(int id);

    // Worker threads for asynchronous reads and observation fetches.
    QThreadPool &workers() { return m_workers; }

    // A query-only connection with the readers' settings, owned by the
    // caller, for a thread that must never wait for a pooled reader.
    Connection openReader();

private:
    // A non-owning reference to the caller's body: cheaper than std::function
    // on every short write, and the body never outlives the call.
    class BodyRef
    {
    public:
        template<typename G>
        explicit BodyRef(G &body)
            : m_object(&body), m_call([](void *object, Connection &c) { (*static_cast<G *>(object))(c); })
        {
        }
        void operator()(Connection &c) const { m_call(m_object, c); }

    private:
        void *m_object;
        void (*m_call)(void *, Connection &);
    };

    // Runs `fn` through one of the *Impl functions and hands back its result.
    template<typename F, typename Impl>
    static auto invokeWith(F &fn, Impl impl) -> std::invoke_result_t<F, Connection &>
    {
        using R = std::invoke_result_t<F, Connection &>;
        if constexpr (std::is_void_v<R>) {
            auto body = [&fn](Connection &c) { fn(c); };
            impl(BodyRef(body));
        } else {
            std::optional<R> result;
            auto body = [&fn, &result](Connection &c) { result.emplace(fn(c)); };
            impl(BodyRef(body));
            return std::move(*result);
        }
    }

    // Exceptions cross the thread boundary as values, then are rethrown by
    // awaitOutcome on the awaiting thread.
    template<typename R>
    struct Outcome
    {
        std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value{};
        std::exception_ptr error;
    };

    // Not a coroutine on purpose: GCC 12 mishandles a lambda that owns its
    // captures inside a co_await expression (it frees them twice), so the job
    // is handed to the workers here and only the future is awaited.
    template<typename Job>
    auto startOnWorkers(Job job) -> QFuture<Outcome<std::invoke_result_t<Job>>>
    {
        using R = std::invoke_result_t<Job>;
        return QtConcurrent::run(&m_workers, [job = std::move(job)]() mutable {
            Outcome<R> outcome;
            try {
                if constexpr (std::is_void_v<R>)
                    job();
                else
                    outcome.value.emplace(job());
            } catch (...) {
                outcome.error = std::current_exception();
            }
            return outcome;
        });
    }

    template<typename R>
    static QCoro::Task<R> awaitOutcome(QFuture<Outcome<R>> future)
    {
        Outcome<R> outcome = co_await future;
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        if constexpr (!std::is_void_v<R>)
            co_return std::move(*outcome.value);
    }

    struct Listener
    {
        int id = 0;
        // Either `tables`, or `table` and `rows`.
        std::shared_ptr<ChangeListener> tables;
        std::string table;
        std::shared_ptr<RowChangeListener> rows;
    };
    using Listeners = std::vector<Listener>;

    class WriterTurn;
    void writeImpl(BodyRef body);
    void writeRawImpl(BodyRef body);
    void readImpl(BodyRef body);
    void publishChanges();
    Connection openConnection(bool create, bool queryOnly);

    QString m_path;
    Options m_options;

    // Writer: a ticket lock keeps writes in submission order.
    std::mutex m_writerMutex;
    std::condition_variable m_writerTurn;
    quint64 m_nextTicket = 0;
    quint64 m_servingTicket = 0;
    std::atomic<std::thread::id> m_writerThread{};
    std::unique_ptr<Connection> m_writer;
    // Filled by the update hook, read and cleared by the writer's holder.
    ChangeLog m_changes;
    std::string m_droppingTable; // the writer's authorizer state

    std::mutex m_readerMutex;
    std::condition_variable m_readerFree;
    std::vector<std::unique_ptr<Connection>> m_idleReaders;
    int m_openReaders = 0;

    // Replaced, never changed in place, so a commit takes a snapshot cheaply.
    std::mutex m_listenerMutex;
    int m_nextListenerId = 0;
    std::shared_ptr<const Listeners> m_listeners = std::make_shared<const Listeners>();

    QThreadPool m_workers;
};

} // namespace velquist
