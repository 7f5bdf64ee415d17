// SPDX-License-Identifier: MIT
#include "capture/listener/slug_directory.h"

#include "capture/listener/listener_logging.h"
#include "storage/database_pool.h"
#include "storage/queries.h"

namespace velquist::listener_detail {

SlugDirectory::SlugDirectory(DatabasePool &pool) : m_pool(pool)
{
    // The pool calls this on each change this program makes to the app table; only the count
    // matters, since a snapshot holding an older count is reloaded at its next miss.
    m_listenerId = m_pool.addRowChangeListener(QStringLiteral("app"),
                                               [this](const DatabasePool::RowChanges &) { m_ownChanges.fetch_add(1); });
}

SlugDirectory::~SlugDirectory()
{
    // Removed before the members go, since the hook captures `this` and bumps m_ownChanges.
    m_pool.removeChangeListener(m_listenerId);
}

bool SlugDirectory::mayExist(const QString &slug)
{
    using Clock = std::chrono::steady_clock;
    const std::shared_ptr<const Snapshot> seen = m_snapshot.load();
    // A hit needs no lock, no clock and no database: a slug seen once is answered true even if its
    // app has since gone, as the write checks again.
    if (seen && seen->slugs.contains(slug))
        return true;
    const qint64 now = Clock::now().time_since_epoch().count();
    // A miss is trusted without the lock only if this program changed no app since the snapshot
    // and the data version was looked at less than kRecheckInterval ago.
    if (seen && seen->ownChanges == m_ownChanges.load()
        && now - m_checkedAt.load(std::memory_order_relaxed) < std::chrono::nanoseconds(kRecheckInterval).count())
        return false;

    std::lock_guard lock(m_readMutex);
    // Stamped before the read, and kept even if the read throws, so misses in the next interval
    // skip the lock either way.
    m_checkedAt.store(now, std::memory_order_relaxed);
    try {
        if (!m_connection)
            m_connection = std::make_unique<Connection>(m_pool.openReader());
        Connection &db = *m_connection;
        // Taken before the read: a change during the read leaves the snapshot with the older
        // count, so the next miss reads again.
        const quint64 ownChanges = m_ownChanges.load();
        std::shared_ptr<const Snapshot> known = m_snapshot.load();
        // Another thread may have reloaded while this one waited for the mutex; an unchanged
        // version and count need no new read.
        if (known && known->ownChanges == ownChanges && known->dataVersion == queries::dataVersion(db))
            return known->slugs.contains(slug);

        auto fresh = std::make_shared<Snapshot>();
        fresh->ownChanges = ownChanges;
        {
            // One read transaction: the version belongs to the slugs read.
            Transaction read(db);
            fresh->dataVersion = queries::dataVersion(db);
            const QList<QString> slugs = queries::appSlugs(db);
            fresh->slugs = QSet<QString>(slugs.cbegin(), slugs.cend());
            read.commit();
        }
        m_reloads.fetch_add(1, std::memory_order_relaxed);
        const bool found = fresh->slugs.contains(slug);
        m_snapshot.store(std::move(fresh));
        return found;
    } catch (const DatabaseError &error) {
        // Unknown: the write that stores the request decides.
        qCDebug(lcListener).noquote() << "reading the app slugs failed:" << error.description();
        // The next miss opens a fresh reader instead of reusing one that failed.
        m_connection.reset();
        return true;
    }
}

} // namespace velquist::listener_detail
