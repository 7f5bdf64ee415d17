// SPDX-License-Identifier: MIT
#pragma once

#include "storage/database_pool.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace velquist {

namespace detail {

// What a handle needs to stop an observation, whatever its value type.
struct ObservationControl
{
    std::atomic_bool cancelled{false};
    std::mutex mutex;
    std::condition_variable idle;
    bool fetching = false; // a fetch is queued or running
    bool dirty = false; // a commit arrived during that fetch
    bool running = false; // the fetch function or its hand-off is executing
    std::thread::id runningThread;

    // Called after `cancelled` is set: waits for a running fetch, so that
    // nothing the fetch or the callbacks capture is used after cancel()
    // returns. A fetch that is only queued ends without running.
    void waitUntilIdle()
    {
        std::unique_lock lock(mutex);
        if (running && runningThread == std::this_thread::get_id())
            return; // cancelled from inside its own fetch
        idle.wait(lock, [this] { return !running; });
    }
};

} // namespace detail

// Keeps an observation running; cancelling it or destroying it ends all
// fetches and deliveries. Must not outlive the pool it observes.
class ObservationHandle
{
public:
    ObservationHandle(DatabasePool &pool, int listenerId, std::shared_ptr<detail::ObservationControl> control,
                      std::shared_ptr<void> observation)
        : m_pool(&pool), m_listenerId(listenerId), m_control(std::move(control)), m_observation(std::move(observation))
    {
    }
    ObservationHandle(const ObservationHandle &) = delete;
    ~ObservationHandle() { cancel(); }

    // After this returns no fetch runs and no value or error is delivered.
    // Waits for a fetch that is running at that moment (one short read).
    void cancel()
    {
        if (m_control->cancelled.exchange(true))
            return;
        m_pool->removeChangeListener(m_listenerId);
        m_control->waitUntilIdle();
    }

private:
    DatabasePool *m_pool;
    int m_listenerId;
    std::shared_ptr<detail::ObservationControl> m_control;
    std::shared_ptr<void> m_observation; // the pool's listener only holds it weakly
};

// Runs `fetch` at once on the calling thread and hands its value to `onValue`
// before returning. After that, every commit on the pool's writer that
// changes one of `tables` fetches again on a reader, off the calling thread,
// and delivers the value on `context`'s thread, in commit order. Commits that
// arrive during a fetch cause one more fetch, not one each. Failed fetches go
// to `onError` instead (other exceptions are reported as a generic SQLite error).
//
// With FirstFetch::onWorkers the first fetch runs like the later ones, off
// the calling thread, and is delivered on `context`'s thread: for fetches too
// long to block the GUI thread on.
enum class FirstFetch { immediate, onWorkers };

template<typename T>
std::unique_ptr<ObservationHandle>
observeValue(DatabasePool &pool, QSet<QString> tables, QObject *context, std::function<T(Connection &)> fetch,
             std::function<void(const T &)> onValue, std::function<void(const DatabaseError &)> onError,
             FirstFetch firstFetch = FirstFetch::immediate)
{
    struct Core
    {
        DatabasePool *pool;
        QSet<QString> tables;
        QPointer<QObject> context;
        std::function<T(Connection &)> fetch;
        std::function<void(const T &)> onValue;
        std::function<void(const DatabaseError &)> onError;
        std::shared_ptr<detail::ObservationControl> control = std::make_shared<detail::ObservationControl>();

        void deliver(std::function<void()> call)
        {
            QObject *target = context.data();
            if (!target)
                return;
            QMetaObject::invokeMethod(
                target,
                [control = control, call = std::move(call)] {
                    if (!control->cancelled)
                        call();
                },
                Qt::QueuedConnection);
        }

        // One fetch, handed to the context's thread; true when it ran.
        bool fetchOnce(const std::shared_ptr<Core> &self)
        {
            detail::ObservationControl &c = *control;
            {
                std::lock_guard lock(c.mutex);
                if (c.cancelled) {
                    c.fetching = false;
                    c.idle.notify_all();
                    return false;
                }
                c.running = true;
                c.runningThread = std::this_thread::get_id();
            }
            try {
                T value = pool->read(fetch);
                deliver([self, value = std::move(value)] { self->onValue(value); });
            } catch (const DatabaseError &error) {
                deliver([self, error] { self->onError(error); });
            } catch (const std::exception &error) {
                // Nothing may escape a pool worker.
                deliver([self, error = DatabaseError(DatabaseError::generic, QString::fromUtf8(error.what()))] {
                    self->onError(error);
                });
            }
            std::lock_guard lock(c.mutex);
            c.running = false;
            c.idle.notify_all();
            return true;
        }

        void fetchAndDeliver(const std::shared_ptr<Core> &self)
        {
            detail::ObservationControl &c = *control;
            while (fetchOnce(self)) {
                std::lock_guard lock(c.mutex);
                if (!c.dirty || c.cancelled) {
                    c.fetching = false;
                    return;
                }
                c.dirty = false;
            }
        }

        void changed(const std::shared_ptr<Core> &self, const QSet<QString> &changedTables)
        {
            if (control->cancelled || !changedTables.intersects(tables))
                return;
            {
                std::lock_guard lock(control->mutex);
                if (control->fetching) {
                    control->dirty = true;
                    return;
                }
                control->fetching = true;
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
    const int listenerId = pool.addChangeListener([weak = std::weak_ptr<Core>(core)](const QSet<QString> &changed) {
        if (auto self = weak.lock())
            self->changed(self, changed);
    });
    auto handle = std::make_unique<ObservationHandle>(pool, listenerId, core->control, core);
    if (firstFetch == FirstFetch::onWorkers) {
        // The same path as a commit: serialised with the later fetches.
        core->changed(core, core->tables);
        return handle;
    }
    try {
        T first = pool.read(core->fetch);
        core->onValue(first);
    } catch (const DatabaseError &error) {
        core->onError(error);
    }
    return handle;
}

} // namespace velquist
