// SPDX-License-Identifier: MIT
#pragma once

#include <QSet>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace velquist {
class Connection;
class DatabasePool;
} // namespace velquist

namespace velquist::listener_detail {

// Every app's slug, in memory, so that a request for a slug no app has is
// answered 404 without a database write. Any thread.
//
// A slug found here may still be gone by the time its row is written (the
// write looks the app up again). A slug not found is checked against the
// database before it counts as unknown: the set is read again when this
// program has changed an app since it was read (the pool's change hook) or
// another connection has committed since (SQLite's data version, which
// costs a look at the WAL header and no read of the file). That look is
// taken at most once per kRecheckInterval, so a flood of unknown slugs
// costs no lock: an app that another program adds is known within that time.
class SlugDirectory
{
public:
    static constexpr std::chrono::milliseconds kRecheckInterval{10};

    explicit SlugDirectory(DatabasePool &pool);
    ~SlugDirectory();
    SlugDirectory(const SlugDirectory &) = delete;
    SlugDirectory &operator=(const SlugDirectory &) = delete;

    // False only when no app has `slug` (matched exactly) as the database
    // stands now; true when one may, also when the database can't be read.
    bool mayExist(const QString &slug);

    // Times the set was read from the database.
    quint64 reloads() const { return m_reloads.load(std::memory_order_relaxed); }

private:
    struct Snapshot
    {
        QSet<QString> slugs;
        qint64 dataVersion = -1;
        quint64 ownChanges = 0;
    };

    DatabasePool &m_pool;
    int m_listenerId = 0;
    std::atomic<quint64> m_ownChanges{0};
    std::atomic<std::shared_ptr<const Snapshot>> m_snapshot;
    std::atomic<quint64> m_reloads{0};
    // When the data version was last looked at (steady clock, nanoseconds).
    std::atomic<qint64> m_checkedAt{0};
    std::mutex m_readMutex; // one reader of the database at a time
    std::unique_ptr<Connection> m_connection; // opened at the first miss
};

} // namespace velquist::listener_detail
