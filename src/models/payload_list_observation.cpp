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

// Rows are listed newest first; rows received at the same time in
// descending id order, as the ordered read returns them.
bool comesBefore(const QDateTime &receivedA, qint64 idA, const QDateTime &receivedB, qint64 idB)
{
    if (receivedA != receivedB)
        return receivedA > receivedB;
    return idA > idB;
}

class PayloadListCore final : public RowObservationCore
{
public:
    PayloadListCore(DatabasePool &pool, qint64 appId, PayloadFilter filter, QObject *context,
                    std::function<void(const PayloadListUpdate &)> onUpdate,
                    std::function<void(const DatabaseError &)> onError)
        : RowObservationCore(pool, context, std::move(onError)),
          m_appId(appId),
          m_filter(std::move(filter)),
          m_onUpdate(std::move(onUpdate))
    {
    }

private:
    // The first piece fills the visible part of the list and comes with its
    // rows, so it shows at once; the rest of the ids follow in one piece:
    // each piece makes the list view lay out all its rows again (about 50 ms
    // at 1,000,000 rows).
    static constexpr qsizetype kFirstPiece = 200;
    static constexpr qsizetype kPiece = std::numeric_limits<qsizetype>::max();

    // A row the list's order needs that has gone from the database since:
    // the list is read again in full.
    struct OrderLost
    {
    };

    void process(const PendingChanges &changes) override
    {
        if (changes.all || m_needsFullRead) {
            readAll();
            return;
        }
        try {
            readChanged(changes.rows);
        } catch (const OrderLost &) {
            readAll();
        }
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
        QList<qint64> order;
        bool first = true;
        read([&](Connection &db) {
            queries::payloadListIdsInPieces(
                db, m_appId, m_filter, kFirstPiece, kPiece, [&](QList<qint64> &&ids, bool last) {
                    if (isCancelled())
                        return false;
                    PayloadListUpdate update;
                    update.kind = first ? PayloadListUpdate::Kind::replace : PayloadListUpdate::Kind::append;
                    if (first)
                        update.rows = queries::payloadListRows(db, ids);
                    first = false;
                    order.append(ids);
                    update.ids = std::move(ids);
                    update.complete = last;
                    send(std::move(update));
                    return true;
                });
        });
        m_order = std::move(order);
        m_highestListed = m_order.isEmpty() ? 0 : *std::max_element(m_order.cbegin(), m_order.cend());
        m_needsFullRead = false;
    }

    // Where the rows of `candidates` stand in the list, as far as they are
    // in it. A scan of the list, skipped for rows newer than every listed one
    // (new captures, which is what most commits store).
    QHash<qint64, qsizetype> positionsOf(const QList<qint64> &candidates) const
    {
        QHash<qint64, qsizetype> found;
        QList<qint64> ids;
        for (const qint64 id : candidates) {
            if (id <= m_highestListed)
                ids.append(id);
        }
        if (ids.isEmpty())
            return found;
        const std::unordered_set<qint64> wanted(ids.cbegin(), ids.cend());
        const auto [low, high] = std::minmax_element(ids.cbegin(), ids.cend());
        for (qsizetype i = 0; i < m_order.size() && found.size() < qsizetype(wanted.size()); ++i) {
            const qint64 id = m_order.at(i);
            // Changed rows are mostly new ones: one comparison rules out most others.
            if (id < *low || id > *high || !wanted.contains(id))
                continue;
            found.insert(id, i);
        }
        return found;
    }

    // The receive time of listed row `id` now; throws OrderLost when it is gone.
    QDateTime receivedAtOf(Connection &db, qint64 id)
    {
        const auto known = m_receivedAt.constFind(id);
        if (known != m_receivedAt.cend())
            return *known;
        const QList<PayloadSummary> rows = queries::payloadListRows(db, {id});
        if (rows.isEmpty())
            throw OrderLost();
        m_receivedAt.insert(id, rows.first().receivedAt);
        return rows.first().receivedAt;
    }

    // Where `row` goes in the list, searching from `from` on.
    qsizetype insertionIndex(Connection &db, const PayloadSummary &row, qsizetype from)
    {
        auto before = [&](qsizetype index) {
            const qint64 id = m_order.at(index);
            return comesBefore(row.receivedAt, row.id, receivedAtOf(db, id), id);
        };
        qsizetype low = from;
        qsizetype high = m_order.size();
        // New captures go to the top: one look at the first row settles most.
        if (low < high && before(low))
            return low;
        while (low < high) {
            const qsizetype middle = low + (high - low) / 2;
            if (before(middle))
                high = middle;
            else
                low = middle + 1;
        }
        return low;
    }

    void readChanged(const std::vector<DatabasePool::RowChange> &rows)
    {
        const RowsToRead wanted = lastChanges(rows);
        PayloadListUpdate update;
        update.kind = PayloadListUpdate::Kind::merge;
        m_receivedAt.clear();
        read([&](Connection &db) {
            const QList<PayloadSummary> found = wanted.stored.isEmpty()
                ? QList<PayloadSummary>()
                : queries::payloadSummariesWithIds(db, m_appId, m_filter, wanted.stored);
            const QHash<qint64, qsizetype> listedAt = positionsOf(wanted.deleted + wanted.stored);

            QSet<qint64> foundIds;
            QList<PayloadSummary> added;
            for (const PayloadSummary &row : found) {
                foundIds.insert(row.id);
                if (listedAt.contains(row.id)) {
                    update.changedIds.append(row.id);
                    update.rows.append(row);
                } else {
                    added.append(row);
                }
            }
            // Rows deleted, or stored and no longer passing, leave: from the
            // last run up, so the indexes above stay valid.
            QList<qsizetype> leaving;
            for (auto it = listedAt.cbegin(); it != listedAt.cend(); ++it) {
                if (!foundIds.contains(it.key()))
                    leaving.append(it.value());
            }
            std::sort(leaving.begin(), leaving.end(), std::greater<>());
            for (qsizetype i = 0; i < leaving.size();) {
                qsizetype count = 1;
                while (i + count < leaving.size() && leaving.at(i + count) == leaving.at(i) - count)
                    ++count;
                const qsizetype at = leaving.at(i) - count + 1;
                m_order.remove(at, count);
                update.steps.append({PayloadListUpdate::Step::Kind::remove, at, count});
                i += count;
            }
            // New rows at their place, in list order.
            std::sort(added.begin(), added.end(), [](const PayloadSummary &a, const PayloadSummary &b) {
                return comesBefore(a.receivedAt, a.id, b.receivedAt, b.id);
            });
            qsizetype from = 0;
            for (const PayloadSummary &row : added) {
                const qsizetype at = insertionIndex(db, row, from);
                m_order.insert(at, row.id);
                m_highestListed = std::max(m_highestListed, row.id);
                m_receivedAt.insert(row.id, row.receivedAt);
                if (!update.steps.isEmpty() && update.steps.last().kind == PayloadListUpdate::Step::Kind::insert
                    && update.steps.last().at + update.steps.last().count == at)
                    ++update.steps.last().count;
                else
                    update.steps.append({PayloadListUpdate::Step::Kind::insert, at, 1});
                update.ids.append(row.id);
                update.rows.append(row);
                from = at + 1;
            }
        });
        m_receivedAt.clear();
        if (update.steps.isEmpty() && update.changedIds.isEmpty())
            return; // the commits touched no row of this list
        send(std::move(update));
    }

    const qint64 m_appId;
    const PayloadFilter m_filter;
    std::function<void(const PayloadListUpdate &)> m_onUpdate;
    // Worker state; one read runs at a time. The list's ids as the model
    // has them once it has applied everything sent.
    QList<qint64> m_order;
    // No listed id is higher (rows that left may have been).
    qint64 m_highestListed = 0;
    // Receive times read during one merge.
    QHash<qint64, QDateTime> m_receivedAt;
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
                                                   QObject *context,
                                                   std::function<void(const PayloadListUpdate &)> onUpdate,
                                                   std::function<void(const DatabaseError &)> onError)
{
    auto core = std::make_shared<detail::PayloadListCore>(pool, appId, filter, context, std::move(onUpdate),
                                                          std::move(onError));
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
