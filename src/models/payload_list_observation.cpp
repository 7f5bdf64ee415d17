// SPDX-License-Identifier: MIT
#include "models/payload_list_observation.h"

#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <optional>
#include <unordered_set>

namespace velquist {

namespace detail {

// The changes a read has to look at: rows of commits since the last read,
// or everything.
struct PendingChanges
{
    std::vector<DatabasePool::RowChange> rows;
    bool all = false;

    bool empty() const { return !all && rows.empty(); }
};

// Collects the rows commits change and reads them on the pool's workers, one
// read at a time, so values leave in commit order. Subclasses say what a
// read does.
class RowObservationCore : public std::enable_shared_from_this<RowObservationCore>
{
public:
    RowObservationCore(DatabasePool &pool, QObject *context, std::function<void(const DatabaseError &)> onError)
        : m_pool(pool), m_context(context), m_onError(std::move(onError))
    {
    }
    virtual ~RowObservationCore() = default;

    void start()
    {
        m_listenerId = m_pool.addRowChangeListener(QStringLiteral("payload"),
                                                   [weak = weak_from_this()](const DatabasePool::RowChanges &changes) {
                                                       if (auto self = weak.lock())
                                                           self->changed(changes.rows, changes.allRows);
                                                   });
        changed({}, true);
    }

    // Called on the context's thread.
    void cancel()
    {
        if (m_cancelled.exchange(true))
            return;
        m_pool.removeChangeListener(m_listenerId);
    }

protected:
    // One read for `changes`, on a worker.
    virtual void process(const PendingChanges &changes) = 0;

    // Runs `call` on the context's thread unless the observation has been
    // cancelled by then. Reads pause until it has run and a short while
    // after: commits that arrive meanwhile are read and applied together,
    // so a stream of captures costs the GUI thread a few updates a second
    // however fast it comes.
    void deliver(std::function<void()> call)
    {
        QObject *target = m_context.data();
        if (!target || m_cancelled)
            return;
        {
            std::lock_guard lock(m_mutex);
            m_waitingForContext = true;
        }
        QMetaObject::invokeMethod(
            target,
            [self = shared_from_this(), call = std::move(call)] {
                if (self->m_cancelled)
                    return;
                call();
                QObject *context = self->m_context.data();
                if (context && !self->m_cancelled)
                    QTimer::singleShot(kPause, context, [self] { self->resume(); });
            },
            Qt::QueuedConnection);
    }

    // A read on a reader connection that stops early once cancelled.
    template<typename F>
    void read(F fn)
    {
        m_pool.read([this, &fn](Connection &db) {
            db.setInterruptFlag(&m_cancelled);
            struct Reset
            {
                Connection &db;
                ~Reset() { db.setInterruptFlag(nullptr); }
            } reset{db};
            fn(db);
        });
    }

    bool isCancelled() const { return m_cancelled; }

    DatabasePool &m_pool;

private:
    // More rows than this waiting for a read are read as "everything".
    static constexpr size_t kMaxPendingRows = 8192;
    static constexpr std::chrono::milliseconds kPause{100};

    void resume()
    {
        {
            std::lock_guard lock(m_mutex);
            m_waitingForContext = false;
            if (m_cancelled || m_pending.empty() || m_scheduled)
                return;
            m_scheduled = true;
        }
        m_pool.workers().start([self = shared_from_this()] { self->run(); });
    }

    void changed(const std::vector<DatabasePool::RowChange> &rows, bool all)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_cancelled)
                return;
            if (all || m_pending.rows.size() + rows.size() > kMaxPendingRows) {
                m_pending.all = true;
                m_pending.rows.clear();
            } else if (!m_pending.all) {
                m_pending.rows.insert(m_pending.rows.end(), rows.begin(), rows.end());
            }
            if (m_scheduled || m_waitingForContext)
                return;
            m_scheduled = true;
        }
        m_pool.workers().start([self = shared_from_this()] { self->run(); });
    }

    void run()
    {
        while (true) {
            PendingChanges changes;
            {
                std::lock_guard lock(m_mutex);
                if (m_cancelled || m_pending.empty() || m_waitingForContext) {
                    m_scheduled = false;
                    return;
                }
                changes = std::exchange(m_pending, {});
            }
            try {
                process(changes);
            } catch (const DatabaseError &error) {
                failed(error);
            } catch (const std::exception &error) {
                // Nothing may escape a pool worker.
                failed(DatabaseError(DatabaseError::generic, QString::fromUtf8(error.what())));
            }
        }
    }

    void failed(const DatabaseError &error)
    {
        if (m_cancelled)
            return; // interrupted on purpose
        deliver([self = shared_from_this(), error] { self->m_onError(error); });
        onFailure();
    }

protected:
    // After a failed read the next commit reads everything again.
    virtual void onFailure() = 0;

private:
    QPointer<QObject> m_context;
    std::function<void(const DatabaseError &)> m_onError;
    std::atomic_bool m_cancelled{false};
    int m_listenerId = 0;
    std::mutex m_mutex;
    PendingChanges m_pending;
    bool m_scheduled = false; // a worker runs or will run reads
    bool m_waitingForContext = false; // a value is on its way or just applied
};

namespace {

// The last change of each row, in first-change order: a row inserted and
// deleted by the same batch of commits counts as deleted.
struct RowsToRead
{
    QList<qint64> stored; // inserted or updated, still there at the last change
    QList<qint64> deleted;
};

RowsToRead lastChanges(const std::vector<DatabasePool::RowChange> &rows)
{
    QHash<qint64, DatabasePool::RowChange::Kind> last;
    QList<qint64> order;
    last.reserve(qsizetype(rows.size()));
    for (const DatabasePool::RowChange &change : rows) {
        auto found = last.find(change.rowId);
        if (found == last.end()) {
            last.insert(change.rowId, change.kind);
            order.append(change.rowId);
        } else {
            *found = change.kind;
        }
    }
    RowsToRead result;
    for (const qint64 id : order) {
        if (last.value(id) == DatabasePool::RowChange::Kind::deleted)
            result.deleted.append(id);
        else
            result.stored.append(id);
    }
    return result;
}

class PayloadListCore final : public RowObservationCore
{
public:
    PayloadListCore(DatabasePool &pool, qint64 appId, PayloadFilter filter, bool inPieces, QList<PayloadSummary> known,
                    QObject *context, std::function<void(const PayloadListUpdate &)> onUpdate,
                    std::function<void(const DatabaseError &)> onError)
        : RowObservationCore(pool, context, std::move(onError)),
          m_appId(appId),
          m_filter(std::move(filter)),
          m_inPieces(inPieces),
          m_known(std::move(known)),
          m_onUpdate(std::move(onUpdate))
    {
    }

private:
    // The first piece fills the visible part of the list, so it shows at
    // once; the whole list follows when it has been read.
    static constexpr qsizetype kFirstPiece = 200;

    void process(const PendingChanges &changes) override
    {
        if (changes.all || m_needsFullRead)
            readAll();
        else
            readChanged(changes.rows);
    }

    void onFailure() override { m_needsFullRead = true; }

    void send(PayloadListUpdate update)
    {
        deliver([self = std::static_pointer_cast<PayloadListCore>(shared_from_this()), update = std::move(update)] {
            self->m_onUpdate(update);
        });
    }

    void readAll()
    {
        constexpr qsizetype whole = std::numeric_limits<qsizetype>::max();
        const bool inPieces = std::exchange(m_inPieces, false);
        QList<PayloadSummary> all;
        read([&](Connection &db) {
            queries::payloadSummariesInPieces(
                db, m_appId, m_filter, inPieces ? kFirstPiece : whole, whole,
                [&](QList<PayloadSummary> &&rows, bool last) {
                    if (isCancelled())
                        return false;
                    if (!last) {
                        PayloadListUpdate first;
                        first.rows = rows;
                        first.complete = false;
                        send(std::move(first));
                    }
                    all.append(std::move(rows));
                    return true;
                },
                m_known);
        });
        // Let go of the shown list before the GUI thread changes it again,
        // so that it needn't copy it.
        m_known = {};
        std::unordered_set<qint64> listed;
        listed.reserve(size_t(all.size()));
        for (const PayloadSummary &row : all)
            listed.insert(row.id);
        // New rows go to the top: room made for them here, off the GUI
        // thread, spares the GUI thread a copy of the whole list into fresh
        // memory at the first capture.
        // (A prepend into a list less than a third full moves the rows to the
        // middle of the free space.)
        all.reserve(3 * all.size() + 64);
        all.prepend(PayloadSummary());
        all.removeFirst();
        PayloadListUpdate update;
        update.rows = std::move(all);
        send(std::move(update));
        m_listed = std::move(listed);
        m_needsFullRead = false;
    }

    void readChanged(const std::vector<DatabasePool::RowChange> &rows)
    {
        const RowsToRead wanted = lastChanges(rows);
        PayloadListUpdate update;
        update.kind = PayloadListUpdate::Kind::merge;
        for (const qint64 id : wanted.deleted) {
            if (m_listed.erase(id))
                update.removedIds.append(id);
        }
        QList<PayloadSummary> found;
        if (!wanted.stored.isEmpty()) {
            read([&](Connection &db) {
                found = queries::payloadSummariesWithIds(db, m_appId, m_filter, wanted.stored);
            });
        }
        QSet<qint64> foundIds;
        for (PayloadSummary &row : found) {
            foundIds.insert(row.id);
            if (m_listed.insert(row.id).second)
                update.addedRows.append(std::move(row));
            else
                update.changedRows.append(std::move(row));
        }
        // Stored rows that don't pass (any more) leave the list.
        for (const qint64 id : wanted.stored) {
            if (!foundIds.contains(id) && m_listed.erase(id))
                update.removedIds.append(id);
        }
        if (update.addedRows.isEmpty() && update.changedRows.isEmpty() && update.removedIds.isEmpty())
            return; // the commits touched no row of this list
        send(std::move(update));
    }

    const qint64 m_appId;
    const PayloadFilter m_filter;
    bool m_inPieces;
    QList<PayloadSummary> m_known; // the list shown when this observation started
    std::function<void(const PayloadListUpdate &)> m_onUpdate;
    // Worker state; one read runs at a time.
    std::unordered_set<qint64> m_listed;
    bool m_needsFullRead = true;
};

class EventTypesCore final : public RowObservationCore
{
public:
    EventTypesCore(DatabasePool &pool, qint64 appId, QObject *context, std::function<void(const QStringList &)> onValue,
                   std::function<void(const DatabaseError &)> onError)
        : RowObservationCore(pool, context, std::move(onError)), m_appId(appId), m_onValue(std::move(onValue))
    {
    }

private:
    void process(const PendingChanges &changes) override
    {
        bool readAll = changes.all || !m_known;
        if (!readAll) {
            const RowsToRead wanted = lastChanges(changes.rows);
            // A delete may take a type's last row with it; a stored row
            // matters only with a type not listed yet.
            readAll = !wanted.deleted.isEmpty();
            if (!readAll && !wanted.stored.isEmpty()) {
                QStringList types;
                read([&](Connection &db) { types = queries::eventTypesOfIds(db, m_appId, wanted.stored); });
                readAll = std::any_of(types.begin(), types.end(),
                                      [this](const QString &type) { return !m_known->contains(type); });
            }
        }
        if (!readAll)
            return;
        QStringList types;
        read([&](Connection &db) { types = queries::eventTypes(db, m_appId); });
        if (m_known && *m_known == types)
            return;
        m_known = types;
        deliver(
            [self = std::static_pointer_cast<EventTypesCore>(shared_from_this()), types] { self->m_onValue(types); });
    }

    void onFailure() override { m_known.reset(); }

    const qint64 m_appId;
    std::function<void(const QStringList &)> m_onValue;
    std::optional<QStringList> m_known; // worker state
};

} // namespace

} // namespace detail

RowObservation::RowObservation(std::shared_ptr<detail::RowObservationCore> core) : m_core(std::move(core)) {}

RowObservation::~RowObservation()
{
    cancel();
}

void RowObservation::cancel()
{
    m_core->cancel();
}

std::unique_ptr<RowObservation> observePayloadList(DatabasePool &pool, qint64 appId, const PayloadFilter &filter,
                                                   bool inPieces, const QList<PayloadSummary> &known, QObject *context,
                                                   std::function<void(const PayloadListUpdate &)> onUpdate,
                                                   std::function<void(const DatabaseError &)> onError)
{
    auto core = std::make_shared<detail::PayloadListCore>(pool, appId, filter, inPieces, known, context,
                                                          std::move(onUpdate), std::move(onError));
    core->start();
    return std::make_unique<RowObservation>(std::move(core));
}

std::unique_ptr<RowObservation> observeEventTypes(DatabasePool &pool, qint64 appId, QObject *context,
                                                  std::function<void(const QStringList &)> onValue,
                                                  std::function<void(const DatabaseError &)> onError)
{
    auto core = std::make_shared<detail::EventTypesCore>(pool, appId, context, std::move(onValue), std::move(onError));
    core->start();
    return std::make_unique<RowObservation>(std::move(core));
}

} // namespace velquist
