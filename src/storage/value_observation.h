#pragma once

#include "storage/database_pool.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace velquist {

// Keeps an observation running; cancelling it or destroying it ends all
// fetches and deliveries. Must not outlive the pool it observes.
class ObservationHandle
{
public:
    ObservationHandle(DatabasePool &pool, int listenerId, std::shared_ptr<std::atomic_bool> cancelled,
                      std::shared_ptr<void> observation)
        : m_pool(&pool), m_listenerId(listenerId), m_cancelled(std::move(cancelled)),
          m_observation(std::move(observation))
    {
    }
    ObservationHandle(const ObservationHandle &) = delete;
    ~ObservationHandle() { cancel(); }

    void cancel()
    {
        if (m_cancelled->exchange(true))
            return;
        m_pool->removeChangeListener(m_listenerId);
    }

private:
    DatabasePool *m_pool;
    int m_listenerId;
    std::shared_ptr<std::atomic_bool> m_cancelled;
    std::shared_ptr<void> m_observation; // the pool's listener only holds it weakly
};

// Runs `fetch` at once on the calling thread and hands its value to `onValue`
// before returning. After that, every commit on the pool's writer that
// changes one of `tables` fetches again on a reader, off the calling thread,
// and delivers the value on `context`'s thread, in commit order. Commits that
// arrive during a fetch cause one more fetch, not one each. Failed fetches go
// to `onError` instead.
template<typename T>
std::unique_ptr<ObservationHandle> observeValue(DatabasePool &pool, QSet<QString> tables, QObject *context,
                                                std::function<T(Connection &)> fetch,
                                                std::function<void(const T &)> onValue,
                                                std::function<void(const DatabaseError &)> onError)
{
    struct Core
    {
        DatabasePool *pool;
        QSet<QString> tables;
        QPointer<QObject> context;
        std::function<T(Connection &)> fetch;
        std::function<void(const T &)> onValue;
        std::function<void(const DatabaseError &)> onError;
        std::shared_ptr<std::atomic_bool> cancelled = std::make_shared<std::atomic_bool>(false);
        std::mutex mutex;
        bool fetching = false;
        bool dirty = false;

        void deliver(std::function<void()> call)
        {
            QObject *target = context.data();
            if (!target)
                return;
            QMetaObject::invokeMethod(
                target,
                [flag = cancelled, call = std::move(call)] {
                    if (!*flag)
                        call();
                },
                Qt::QueuedConnection);
        }

        void fetchAndDeliver(const std::shared_ptr<Core> &self)
        {
            for (;;) {
                if (*cancelled)
                    break;
                try {
                    T value = pool->read(fetch);
                    deliver([self, value = std::move(value)] { self->onValue(value); });
                } catch (const DatabaseError &error) {
                    deliver([self, error] { self->onError(error); });
                }
                std::lock_guard lock(mutex);
                if (!dirty) {
                    fetching = false;
                    return;
                }
                dirty = false;
            }
            std::lock_guard lock(mutex);
            fetching = false;
        }

        void changed(const std::shared_ptr<Core> &self, const QSet<QString> &changedTables)
        {
            if (*cancelled || !changedTables.intersects(tables))
                return;
            {
                std::lock_guard lock(mutex);
                if (fetching) {
                    dirty = true;
                    return;
                }
                fetching = true;
            }
            pool->workers().start([self] { self->fetchAndDeliver(self); });
        }
    };

    auto core = std::make_shared<Core>();
    core->pool = &pool;
    core->tables = std::move(tables);
    core->context = context;
    core->fetch = std::move(fetch);
    core->onValue = std::move(onValue);
    core->onError = std::move(onError);

    // Listen first: a commit that lands during the first fetch then fetches again.
    const int listenerId = pool.addChangeListener(
        [weak = std::weak_ptr<Core>(core)](const QSet<QString> &changed) {
            if (auto self = weak.lock())
                self->changed(self, changed);
        });
    auto handle = std::make_unique<ObservationHandle>(pool, listenerId, core->cancelled, core);
    try {
        T first = pool.read(core->fetch);
        core->onValue(first);
    } catch (const DatabaseError &error) {
        core->onError(error);
    }
    return handle;
}

} // namespace velquist
