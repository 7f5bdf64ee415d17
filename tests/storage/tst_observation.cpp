// SPDX-License-Identifier: MIT
// Value observation and the pool's change listeners: what wakes a fetch,
// where values arrive, coalescing, cancelling and errors.

#include "storage/app_database.h"
#include "storage/queries.h"
#include "storage/value_observation.h"
#include "support/isolated_home.h"
#include "support/storage_helpers.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace velquist;
using namespace velquist::testing;

namespace {

// Records what an observation of the apps delivers, and where, and can hold
// one chosen fetch until the test lets it go.
class AppsProbe
{
public:
    std::function<QList<WebhookApp>(Connection &)> fetch()
    {
        return [this](Connection &db) {
            const int number = ++m_fetches;
            m_fetchThread = QThread::currentThread();
            QList<WebhookApp> apps = queries::allApps(db);
            std::unique_lock lock(m_mutex);
            if (number == m_holdFetch) {
                m_held = true;
                m_changed.notify_all();
                m_changed.wait(lock, [this] { return m_released; });
                m_held = false;
            }
            return apps;
        };
    }

    std::function<void(const QList<WebhookApp> &)> onValue()
    {
        return [this](const QList<WebhookApp> &apps) {
            std::lock_guard lock(m_mutex);
            m_values.append(apps);
            m_deliveryThread = QThread::currentThread();
        };
    }

    std::function<void(const DatabaseError &)> onError()
    {
        return [this](const DatabaseError &error) {
            std::lock_guard lock(m_mutex);
            m_errors.append(error.message());
            m_deliveryThread = QThread::currentThread();
        };
    }

    void holdFetch(int number) { m_holdFetch = number; }
    bool waitUntilHeld()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_held; });
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    bool isHeld()
    {
        std::lock_guard lock(m_mutex);
        return m_held;
    }

    int fetches() const { return m_fetches; }
    QThread *fetchThread() const { return m_fetchThread; }
    QList<QList<WebhookApp>> values()
    {
        std::lock_guard lock(m_mutex);
        return m_values;
    }
    qsizetype valueCount() { return values().size(); }
    QStringList errors()
    {
        std::lock_guard lock(m_mutex);
        return m_errors;
    }
    QThread *deliveryThread()
    {
        std::lock_guard lock(m_mutex);
        return m_deliveryThread;
    }

private:
    std::atomic_int m_fetches{0};
    std::atomic<QThread *> m_fetchThread{nullptr};
    std::atomic_int m_holdFetch{0};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_released = false;
    QList<QList<WebhookApp>> m_values;
    QStringList m_errors;
    QThread *m_deliveryThread = nullptr;
};

} // namespace

class TestObservation : public QObject
{
    Q_OBJECT

private:
    IsolatedHome m_home{IsolatedHome::RuntimeDir::isolated};
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<AppDatabase> m_db;

    DatabasePool &pool() { return m_db->writer(); }

    std::unique_ptr<ObservationHandle> observeApps(AppsProbe &probe, QObject *context)
    {
        return observeValue<QList<WebhookApp>>(pool(), {QStringLiteral("app")}, context, probe.fetch(), probe.onValue(),
                                               probe.onError());
    }

    // Waits until no fetch is queued or running and every delivery posted to
    // this thread has been handled, so counts are final.
    void settle()
    {
        pool().workers().waitForDone();
        QCoreApplication::sendPostedEvents();
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_home.isValid()); }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_db = std::make_unique<AppDatabase>(m_dir->filePath(QStringLiteral("velquist.sqlite")));
    }

    void cleanup()
    {
        m_db.reset();
        m_dir.reset();
    }

    void firstValueAtOnceThenOneDeliveryPerTouchingCommit()
    {
        const qint64 appId = m_db->insertApp(AppBuilder(QStringLiteral("first")));
        AppsProbe probe;
        const auto handle = observeApps(probe, this);
        // Delivered before observeValue returned, fetched on this thread.
        QCOMPARE(probe.valueCount(), 1);
        QCOMPARE(probe.values().first().size(), 1);
        QCOMPARE(probe.fetchThread(), QThread::currentThread());

        // Commits that don't change the table wake nothing: another table, an
        // update that matches no row, a write that rolls back.
        m_db->insertPayload(PayloadBuilder(appId, utc(2025, 1, 1)));
        m_db->setListening(false, appId + 100);
        try {
            pool().write([](Connection &db) {
                db.execute("UPDATE app SET name = 'never'");
                throw DatabaseError(DatabaseError::abort, QStringLiteral("changed my mind"));
            });
        } catch (const DatabaseError &) {
        }
        settle();
        QCOMPARE(probe.fetches(), 1);
        QCOMPARE(probe.valueCount(), 1);

        // A commit from another thread: fetched off this thread, delivered here.
        std::thread writer([&] { m_db->setListening(false, appId); });
        writer.join();
        QTRY_COMPARE(probe.valueCount(), 2);
        settle();
        QCOMPARE(probe.valueCount(), 2);
        QCOMPARE(probe.fetches(), 2);
        QVERIFY(probe.fetchThread() != QThread::currentThread());
        QCOMPARE(probe.deliveryThread(), QThread::currentThread());
        QCOMPARE(probe.values().last().first().isListening, false);
    }

    void deliversOnTheContextsThread()
    {
        QThread thread;
        QObject context;
        context.moveToThread(&thread);
        thread.start();
        auto stop = qScopeGuard([&] {
            thread.quit();
            thread.wait();
        });

        AppsProbe probe;
        auto handle = observeApps(probe, &context);
        m_db->insertApp(AppBuilder(QStringLiteral("one")));
        QTRY_COMPARE(probe.valueCount(), 2);
        QCOMPARE(probe.deliveryThread(), &thread);
        handle.reset();
    }

    void commitsDuringAFetchCauseOneMoreFetch()
    {
        AppsProbe probe;
        probe.holdFetch(2);
        const auto handle = observeApps(probe, this);
        m_db->insertApp(AppBuilder(QStringLiteral("a")));
        QVERIFY(probe.waitUntilHeld());
        m_db->insertApp(AppBuilder(QStringLiteral("b")));
        m_db->insertApp(AppBuilder(QStringLiteral("c")));
        m_db->insertApp(AppBuilder(QStringLiteral("d")));
        probe.release();
        settle();

        QCOMPARE(probe.fetches(), 3);
        // In commit order: nothing, the first app (read before the others
        // were committed), then all four.
        QList<qsizetype> sizes;
        for (const QList<WebhookApp> &apps : probe.values())
            sizes.append(apps.size());
        QCOMPARE(sizes, QList<qsizetype>({0, 1, 4}));
    }

    void cancelledObservationStaysQuiet()
    {
        AppsProbe probe;
        auto handle = observeApps(probe, this);
        handle->cancel();
        m_db->insertApp(AppBuilder(QStringLiteral("a")));
        settle();
        QCOMPARE(probe.fetches(), 1);
        QCOMPARE(probe.valueCount(), 1);

        // Destroying the handle is cancelling.
        AppsProbe destroyed;
        handle = observeApps(destroyed, this);
        handle.reset();
        m_db->insertApp(AppBuilder(QStringLiteral("b")));
        settle();
        QCOMPARE(destroyed.fetches(), 1);
        QCOMPARE(destroyed.valueCount(), 1);
    }

    // Cancelling while a fetch runs waits for it and drops its value.
    void cancelDuringAFetch_data()
    {
        QTest::addColumn<bool>("releaseFirst");
        QTest::newRow("fetch ends before cancel()") << true;
        // The thread starts slower than cancel() begins, so cancel() waits
        // for the fetch nearly every time; either order must hold.
        QTest::newRow("fetch ends during cancel()") << false;
    }

    void cancelDuringAFetch()
    {
        QFETCH(bool, releaseFirst);
        AppsProbe probe;
        probe.holdFetch(2);
        auto handle = observeApps(probe, this);
        m_db->insertApp(AppBuilder(QStringLiteral("a")));
        QVERIFY(probe.waitUntilHeld());

        if (releaseFirst)
            probe.release();
        std::thread releaser([&] {
            if (!releaseFirst)
                probe.release();
        });
        handle->cancel();
        QVERIFY(!probe.isHeld()); // the fetch ended before cancel() returned
        releaser.join();
        m_db->insertApp(AppBuilder(QStringLiteral("b")));
        settle();
        QCOMPARE(probe.fetches(), 2);
        QCOMPARE(probe.valueCount(), 1);
    }

    void fetchErrorsGoToTheErrorCallback()
    {
        AppsProbe probe;
        const auto handle = observeApps(probe, this);
        execute(pool(),
                "INSERT INTO app (name, slug, appType, baseRelayId, cloudStatus) "
                "VALUES ('Odd', 'odd', 'incoming', '', 'archived')");
        QTRY_COMPARE(probe.errors().size(), 1);
        QVERIFY2(probe.errors().first().contains(QLatin1String("cloudStatus")), qPrintable(probe.errors().first()));
        QCOMPARE(probe.deliveryThread(), QThread::currentThread());
        QCOMPARE(probe.valueCount(), 1);

        // The observation goes on: the next commit that fixes the row delivers.
        execute(pool(), "UPDATE app SET cloudStatus = 'failed'");
        QTRY_COMPARE(probe.valueCount(), 2);
        QCOMPARE(probe.values().last().first().cloudStatus, WebhookApp::CloudStatus::failed);

        // A first fetch that fails reports at once too.
        execute(pool(), "UPDATE app SET cloudStatus = 'archived'");
        settle();
        AppsProbe failing;
        const auto second = observeApps(failing, this);
        QCOMPARE(failing.errors().size(), 1);
        QCOMPARE(failing.valueCount(), 0);
    }

    // Which tables a commit reports: every row change counts, including those
    // of foreign-key actions and of a DELETE without WHERE.
    void changeListenersSeeEveryChangedTable_data()
    {
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<QStringList>("tables"); // sorted; empty: no call at all

        QTest::newRow("insert app") << QByteArray("INSERT INTO app (name, slug, appType, baseRelayId) "
                                                  "VALUES ('n', 'new', 'incoming', '')")
                                    << QStringList{"app"};
        QTest::newRow("delete app cascades")
            << QByteArray("DELETE FROM app WHERE slug = 'shop'") << QStringList{"app", "payload"};
        QTest::newRow("delete payload sets parents to NULL")
            << QByteArray("DELETE FROM payload WHERE parentId IS NULL") << QStringList{"payload"};
        QTest::newRow("delete every payload") << QByteArray("DELETE FROM payload") << QStringList{"payload"};
        QTest::newRow("delete every app") << QByteArray("DELETE FROM app") << QStringList{"app", "payload"};
        // No foreign keys: SQLite would empty it by truncation, which reports no rows.
        QTest::newRow("delete every row of a plain table") << QByteArray("DELETE FROM note") << QStringList{"note"};
        QTest::newRow("update matching no row")
            << QByteArray("UPDATE app SET name = 'x' WHERE id = -1") << QStringList{};
        QTest::newRow("read only") << QByteArray("SELECT count(*) FROM app") << QStringList{};
    }

    void changeListenersSeeEveryChangedTable()
    {
        QFETCH(QByteArray, sql);
        QFETCH(QStringList, tables);
        const qint64 appId = m_db->insertApp(AppBuilder(QStringLiteral("shop")));
        const qint64 root = m_db->insertPayload(PayloadBuilder(appId, utc(2025, 1, 1)));
        m_db->insertPayload(PayloadBuilder(appId, utc(2025, 1, 2)).parentId(root));
        execute(pool(), "CREATE TABLE note (text); INSERT INTO note VALUES ('a'), ('b')");

        QList<QStringList> calls;
        const int listener = pool().addChangeListener([&](const QSet<QString> &changed) {
            QStringList sorted(changed.begin(), changed.end());
            sorted.sort();
            calls.append(sorted);
        });
        auto remove = qScopeGuard([&] { pool().removeChangeListener(listener); });

        execute(pool(), sql);
        // Reported on the committing thread before the write returned.
        QCOMPARE(calls, tables.isEmpty() ? QList<QStringList>() : QList<QStringList>{tables});
    }
};

QTEST_GUILESS_MAIN(TestObservation)
#include "tst_observation.moc"
