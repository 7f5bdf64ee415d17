// SPDX-License-Identifier: MIT
#include "capture/payload_ingester.h"

#include "storage/queries.h"
#include "storage/record_mapping.h"
#include "support/isolated_home.h"
#include "support/local_http_service.h"
#include "support/record_builders.h"

#include <QCoroTimer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <thread>

using namespace velquist;
using namespace velquist::testing;
using namespace std::chrono_literals;

namespace {

// A notifier living on the GUI thread that records each call, the thread it
// ran on and when it returned, and can hold the ingest for a while or act
// (e.g. delete the row) before it returns.
class RecordingNotifier : public QObject, public PayloadNotificationHandling
{
public:
    struct Call
    {
        qint64 appId;
        QString appName;
        qint64 payloadId;
        std::optional<QString> eventType;
        QString method;
        // Compared against the notifier's own thread, which is the main test thread because
        // installNotifier creates it there, so the flag shows the ingester ran notify on that
        // thread.
        bool onGuiThread;
        // Taken after the hold and the action, so a forwarded request received no earlier than
        // this shows the forward began only once notify had finished.
        std::chrono::steady_clock::time_point returnedAt;
    };

    // Zero lets notify finish without suspending; a positive value makes it co_await a timer, so
    // the ingest is held for that long.
    std::chrono::milliseconds hold{0};
    // Runs after the hold and gets the id of the row just stored, so a test can change that row
    // while the ingest is still waiting on notify.
    std::function<void(qint64 payloadId)> action;
    // Filled in only when notify reaches its last line, so a notify that never resumes leaves no
    // entry.
    QList<Call> calls;

    // The thread check comes before the first co_await, so it records the thread notify was called
    // on and not the thread it resumed on.
    QCoro::Task<> notify(qint64 appId, QString appName, qint64 payloadId, std::optional<QString> eventType,
                         QString method) override
    {
        const bool onGuiThread = QThread::currentThread() == thread();
        if (hold.count() > 0)
            co_await QCoro::sleepFor(hold);
        if (action)
            action(payloadId);
        calls.append({appId, appName, payloadId, eventType, method, onGuiThread, std::chrono::steady_clock::now()});
    }
};

// Selects which thread starts the ingests: the main test thread directly, or m_worker through a
// call queued to m_context.
enum class Caller { guiThread, workerThread };

// A named flag, so addApp calls read as forwarding on (kForwarding) or off (!kForwarding).
constexpr bool kForwarding = true;

// The declaration order of the members sets their construction order. The database path comes from
// m_dir, so m_dir must come first, and m_database and m_forwarder must exist before m_ingester is
// built from them. Members are destroyed in reverse order, so the temporary directory goes last.
class Fixture
{
public:
    // forwardLimit goes to the forwarder and bounds how long a forward may take
    // (storesATimeoutAsTheResult uses 300 ms). lockWait is how long the database waits for the
    // write lock (storesNothingWhileTheDatabaseIsLocked uses 200 ms, so its inserts fail quickly).
    explicit Fixture(std::chrono::milliseconds forwardLimit = 5s,
                     std::chrono::milliseconds lockWait = DatabasePool::kLockWait)
        : m_database(m_dir.filePath(QStringLiteral("velquist.sqlite")), lockWait),
          m_forwarder(forwardLimit),
          m_ingester(m_database, m_forwarder)
    {
        // The thread is started before m_context is moved to it, so lambdas queued to m_context
        // run on the worker's event loop.
        m_worker.start();
        m_context.moveToThread(&m_worker);
    }

    ~Fixture()
    {
        // Ends the worker's event loop and joins the thread, so it has stopped before the members
        // it used are destroyed.
        m_worker.quit();
        m_worker.wait();
    }

    AppDatabase &database() { return m_database; }
    PayloadIngester &ingester() { return m_ingester; }
    LocalHttpService &service() { return m_service; }

    // The ingester and the test share the notifier; the returned pointer lets the test set hold or
    // action and read calls afterwards.
    std::shared_ptr<RecordingNotifier> installNotifier()
    {
        auto notifier = std::make_shared<RecordingNotifier>();
        m_ingester.setNotifier(notifier);
        return notifier;
    }

    // An app with the slug "hooks-1a2b".
    qint64 addApp(std::optional<QString> localUrl, bool isForwardingEnabled, bool isListening = true)
    {
        // Every test uses this one slug. A nullopt localUrl means the app has no URL, while an
        // empty string counts as a URL (see forwardsOnlyWhenTheAppAsks).
        return m_database.insertApp(AppBuilder(QStringLiteral("hooks-1a2b"))
                                        .name(QStringLiteral("Billing hooks-1a2b"))
                                        .localUrl(std::move(localUrl))
                                        .forwarding(isForwardingEnabled)
                                        .listening(isListening));
    }

    // Rows come back ordered by id, so tests can match them to the order of their ingests.
    QList<Payload> payloads()
    {
        return m_database.writer().read([](Connection &db) {
            Statement statement = db.statement("SELECT * FROM payload ORDER BY id");
            return fetchAll(statement, decodePayload);
        });
    }

    // Runs `count` ingests at once from `caller` and returns when all have ended.
    void ingest(Caller caller, const QString &slug, const HeaderMap &headers = {}, const QString &body = {},
                int count = 1, const QString &method = QStringLiteral("POST"))
    {
        // Shared so that the counter outlives this frame if a coroutine is still running when the
        // wait gives up; each coroutine increments it once its ingest has completed.
        auto finished = std::make_shared<std::atomic_int>(0);
        // Captures by value, because on the worker path this lambda runs later on another thread,
        // after the arguments may be gone.
        auto start = [this, slug, headers, body, count, method, finished] {
            for (int i = 0; i < count; ++i) {
                // A captureless lambda that takes its arguments by value, so the coroutine frame
                // owns copies. A capturing lambda would leave the coroutine reading captures of a
                // temporary that is destroyed at the end of the statement.
                [](PayloadIngester &ingester, QString slug, QString method, HeaderMap headers, QString body,
                   std::shared_ptr<std::atomic_int> finished) -> QCoro::Task<> {
                    co_await ingester.ingest(slug, method, headers, body, kReceivedAt);
                    ++*finished;
                }(m_ingester, slug, method, headers, body, finished);
            }
        };
        // On the GUI path the coroutines start here and resume on this thread's event loop. On the
        // worker path start is queued to m_context and runs on m_worker.
        if (caller == Caller::guiThread)
            start();
        else
            QMetaObject::invokeMethod(&m_context, start);
        // qWaitFor keeps processing this thread's events while it polls, which is what lets
        // GUI-thread coroutines and notify calls move forward. A failed QVERIFY returns from
        // ingest, so the test then fails on its own checks.
        QVERIFY(QTest::qWaitFor([&] { return finished->load() == count; }, 20000));
    }

    // A fixed UTC time that includes 123 ms, so tests can check that receivedAt is stored exactly
    // as passed.
    static inline const QDateTime kReceivedAt = QDateTime(QDate(2025, 3, 1), QTime(10, 20, 30, 123), Qt::UTC);

private:
    QTemporaryDir m_dir;
    AppDatabase m_database;
    LocalHttpService m_service;
    HTTPForwarder m_forwarder;
    PayloadIngester m_ingester;
    QThread m_worker; // stands in for a capture thread
    // Exists only as a target for QMetaObject::invokeMethod; moved to m_worker, it makes queued
    // lambdas run on that thread.
    QObject m_context;
};

} // namespace

// Registers Caller as a metatype, which QTest::addColumn<Caller> and QFETCH need in order to store
// it in a data row.
Q_DECLARE_METATYPE(Caller)

class TestPayloadIngester : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // m_home is built with the test object, before any case runs; every case depends on that
    // isolated home being usable.
    void initTestCase() { QVERIFY(m_home.isValid()); }

    void storesAnnouncesForwardsAndStoresTheResult_data()
    {
        QTest::addColumn<Caller>("caller");
        QTest::newRow("from the GUI thread") << Caller::guiThread;
        QTest::newRow("from a capture thread") << Caller::workerThread;
    }

    // Covers one full ingest: a single row with the captured fields, one notify on the GUI thread,
    // a forward that starts only after notify returns, and the forward's answer stored back in the
    // row.
    void storesAnnouncesForwardsAndStoresTheResult()
    {
        QFETCH(Caller, caller);
        Fixture fixture;
        fixture.service().setResponse(CannedResponse::reply(201, "thanks").withHeader("X-Reply", "1"));
        const qint64 appId = fixture.addApp(fixture.service().url("/hook").toString(), kForwarding);
        auto notifier = fixture.installNotifier();
        notifier->hold = 50ms; // the forward must wait for it
        const HeaderMap headers{
            {"Host", "abc.relay.example"}, {"Content-Type", "application/json"}, {"Stripe-Signature", "t=1,v1=f00"}};
        const QString body = QStringLiteral("{\"type\":\"invoice.paid\",\"url\":\"https://x.example/a\"}");

        // The lowercase "put" must reach the row, the notifier and the forwarded request
        // unchanged.
        fixture.ingest(caller, "hooks-1a2b", headers, body, 1, "put");

        const QList<Payload> rows = fixture.payloads();
        QCOMPARE(rows.size(), 1);
        const Payload &row = rows.first();
        QCOMPARE(row.appId, appId);
        QCOMPARE(row.method, "put");
        QCOMPARE(row.headers, encodeHeaderJSON(headers));
        QVERIFY(row.headers.contains("\\/")); // the stored form escapes "/"
        QCOMPARE(row.body, body);
        // Taken from the "type" field of the JSON body.
        QCOMPARE(row.eventType, "invoice.paid");
        QCOMPARE(row.receivedAt, Fixture::kReceivedAt);
        QCOMPARE(row.parentId, std::nullopt);
        QCOMPARE(row.forwardStatus, 201);
        QCOMPARE(row.forwardResponseBody, "thanks");
        // "6" is the length of "thanks"; the local service adds the Content-Length header itself.
        QCOMPARE(row.parsedForwardResponseHeaders(), (HeaderMap{{"X-Reply", "1"}, {"Content-Length", "6"}}));

        QCOMPARE(notifier->calls.size(), 1);
        const RecordingNotifier::Call &call = notifier->calls.first();
        QCOMPARE(call.appId, appId);
        QCOMPARE(call.appName, "Billing hooks-1a2b");
        QCOMPARE(call.payloadId, *row.id);
        QCOMPARE(call.eventType, "invoice.paid");
        QCOMPARE(call.method, "put");
        // This is expected even for the worker-thread row, so the ingester must run notify on the
        // GUI thread whichever thread called ingest.
        QVERIFY(call.onGuiThread);

        QCOMPARE(fixture.service().requestCount(), 1);
        const RecordedRequest request = fixture.service().requests().first();
        // Together with the 50 ms hold, this shows the forward waited for notify to return.
        QVERIFY(request.receivedAt >= call.returnedAt);
        QCOMPARE(request.method, "put");
        QCOMPARE(request.body, body.toUtf8());
        // Exactly the captured fields and the forwarder's own, nothing else.
        QList<QByteArray> lines = request.rawHeaderLines;
        // Sorting makes the comparison independent of header order. Host becomes the target's
        // host, and the original host moves to X-Forwarded-Host.
        std::sort(lines.begin(), lines.end());
        QCOMPARE(lines,
                 (QList<QByteArray>{"Content-Length: " + QByteArray::number(body.toUtf8().size()),
                                    "Content-Type: application/json", "Host: 127.0.0.1", "Stripe-Signature: t=1,v1=f00",
                                    "User-Agent: Velquist", "X-Forwarded-By: Velquist",
                                    "X-Forwarded-Host: abc.relay.example"}));
    }

    void dropsCapturesForUnknownSlugs_data()
    {
        QTest::addColumn<QString>("slug");
        QTest::newRow("no such app") << "other-9z9z";
        // Slug matching is case-sensitive, so this capture is dropped.
        QTest::newRow("differs only in case") << "Hooks-1A2B";
        QTest::newRow("empty") << "";
    }

    void dropsCapturesForUnknownSlugs()
    {
        QFETCH(QString, slug);
        Fixture fixture;
        fixture.addApp(fixture.service().url().toString(), kForwarding);
        auto notifier = fixture.installNotifier();

        fixture.ingest(Caller::workerThread, slug, {}, "x");

        QVERIFY(fixture.payloads().isEmpty());
        QVERIFY(notifier->calls.isEmpty());
        QCOMPARE(fixture.service().requestCount(), 0);
    }

    void forwardsOnlyWhenTheAppAsks_data()
    {
        QTest::addColumn<QString>("localUrl"); // "service": the local service; null: none
        QTest::addColumn<bool>("forwarding");
        QTest::addColumn<bool>("listening");
        QTest::addColumn<qint64>("status"); // 0: the forward fields stay none
        QTest::addColumn<QString>("body");

        QTest::newRow("forwarding on, no URL") << QString() << true << true << qint64(0) << QString();
        QTest::newRow("URL, forwarding off") << "service" << false << true << qint64(0) << QString();
        // listening false still stores, announces and forwards; the answer is stored with status
        // 200.
        QTest::newRow("paused app is still forwarded") << "service" << true << false << qint64(200) << "ok";
        // The space makes the URL unparsable, so the row stores status -1 with the message, and no
        // request is sent.
        QTest::newRow("URL that does not parse")
            << "http://local host:3000/x" << true << true << qint64(-1) << "Invalid URL: http://local host:3000/x";
        // An empty string is a URL that is present but invalid, so it takes the -1 path, unlike
        // the null row above.
        QTest::newRow("empty URL counts as present") << "" << true << true << qint64(-1) << "Invalid URL: ";
    }

    void forwardsOnlyWhenTheAppAsks()
    {
        QFETCH(QString, localUrl);
        QFETCH(bool, forwarding);
        QFETCH(bool, listening);
        QFETCH(qint64, status);
        QFETCH(QString, body);
        Fixture fixture;
        fixture.service().setResponse(CannedResponse::reply(200, "ok"));
        std::optional<QString> url;
        // "service" becomes the live URL, a null QString becomes nullopt, and any other text,
        // including an empty string (which is not null), is stored verbatim.
        if (localUrl == "service")
            url = fixture.service().url().toString();
        else if (!localUrl.isNull())
            url = localUrl;
        fixture.addApp(url, forwarding, listening);
        auto notifier = fixture.installNotifier();

        fixture.ingest(Caller::workerThread, "hooks-1a2b", {}, "x");

        const QList<Payload> rows = fixture.payloads();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(notifier->calls.size(), 1);
        // Status 0 marks rows where no forward is tried, so all three forward fields stay unset
        // rather than holding a failure.
        if (status == 0) {
            QCOMPARE(rows.first().forwardStatus, std::nullopt);
            QCOMPARE(rows.first().forwardResponseBody, std::nullopt);
            QCOMPARE(rows.first().forwardResponseHeaders, std::nullopt);
        } else {
            QCOMPARE(rows.first().forwardStatus, status);
            QCOMPARE(rows.first().forwardResponseBody, body);
        }
        // Only the status 200 row reaches the service; the -1 rows fail before any request is
        // sent.
        QCOMPARE(fixture.service().requestCount(), status == 200 ? 1 : 0);
    }

    // What the user changes (here the way the settings sheet and the
    // switches write it) or another program changes through its own
    // connection holds for the very next request, though the ingester keeps
    // what it read of the app between requests.
    void seesTheAppsSettingsAsTheyAreAtEachRequest()
    {
        Fixture fixture;
        LocalHttpService second;
        fixture.service().setResponse(CannedResponse::reply(200, "first"));
        second.setResponse(CannedResponse::reply(200, "second"));
        const QString firstUrl = fixture.service().url().toString();
        const qint64 appId = fixture.addApp(firstUrl, !kForwarding);
        auto notifier = fixture.installNotifier();
        // Binds the given values and runs one statement through the writer, the same path the
        // settings sheet and the switches use.
        auto update = [&](const char *sql, auto... values) {
            fixture.database().writer().write([&](Connection &db) { db.statement(sql).bindAll(values...).execute(); });
        };
        auto ingest = [&](const QString &slug, const QString &body) {
            fixture.ingest(Caller::workerThread, slug, {}, body);
        };

        // Trace: body 1 is not forwarded (forwarding is off). Bodies 2 and 3 go to the first
        // service. Body 4 goes to second, under the new name. Body 5 goes back to first. Body 6
        // has no URL. Body 7 is dropped, and body 8 is stored but not forwarded. That gives first
        // 3 requests and second 1.
        ingest("hooks-1a2b", "1");
        fixture.database().setForwardingEnabled(true, appId);
        ingest("hooks-1a2b", "2");
        ingest("hooks-1a2b", "3"); // nothing changed in between
        update("UPDATE app SET name = ?, localUrl = ? WHERE id = ?", QStringLiteral("Renamed"), second.url().toString(),
               appId);
        ingest("hooks-1a2b", "4");
        {
            // Opened outside the pool and closed at the end of the block, so the change is
            // committed by another connection before body 5 arrives.
            Connection other = Connection::open(fixture.database().writer().path(), Connection::OpenMode::readWrite);
            other.statement("UPDATE app SET localUrl = ? WHERE id = ?").bindAll(firstUrl, appId).execute();
        }
        ingest("hooks-1a2b", "5");
        update("UPDATE app SET localUrl = NULL WHERE id = ?", appId);
        ingest("hooks-1a2b", "6");
        // A slug that an app takes over is served from then on.
        update("UPDATE app SET slug = ? WHERE id = ?", QStringLiteral("moved"), appId);
        ingest("hooks-1a2b", "7");
        ingest("moved", "8");

        const QList<Payload> rows = fixture.payloads();
        // "7" is missing because no app owns "hooks-1a2b" after the slug change.
        const QStringList bodies{"1", "2", "3", "4", "5", "6", "8"};
        const QList<std::optional<QString>> forwarded{std::nullopt,
                                                      QStringLiteral("first"),
                                                      QStringLiteral("first"),
                                                      QStringLiteral("second"),
                                                      QStringLiteral("first"),
                                                      std::nullopt,
                                                      std::nullopt};
        QCOMPARE(rows.size(), bodies.size());
        for (qsizetype i = 0; i < rows.size(); ++i) {
            QCOMPARE(rows[i].body, bodies[i]);
            QCOMPARE(rows[i].forwardResponseBody, forwarded[i]);
        }
        QCOMPARE(fixture.service().requestCount(), 3);
        QCOMPARE(second.requestCount(), 1);
        QCOMPARE(notifier->calls.size(), bodies.size());
        // calls[2] is body 3, still under the old name; calls[3] is body 4, sent after the rename.
        QCOMPARE(notifier->calls[2].appName, "Billing hooks-1a2b");
        QCOMPARE(notifier->calls[3].appName, "Renamed");
    }

    // Rows cover the 32768-character cap from both sides: "one past" sends 32769 'b' and expects
    // 32768, "short" sends 12 and keeps 12, and "exactly 32768" is not cut. Multi-unit characters
    // show the cap counts whole characters, e.g. 40000 emoji of two UTF-16 units each keep 32768
    // emoji, or 65536 units.
    void cutsTheStoredResponseBody_data()
    {
        QTest::addColumn<QString>("unit"); // one user-perceived character
        QTest::addColumn<int>("repeat"); // how often the answer repeats it
        QTest::addColumn<int>("storedUnits"); // how often the stored body holds it

        QTest::newRow("40000 ASCII") << "a" << 40000 << 32768;
        QTest::newRow("exactly 32768") << "a" << 32768 << 32768;
        QTest::newRow("one past") << "b" << 32769 << 32768;
        QTest::newRow("short") << "c" << 12 << 12;
        QTest::newRow("emoji, two UTF-16 units each") << "😀" << 40000 << 32768;
        QTest::newRow("combining accent") << "e\u0301" << 40000 << 32768;
        QTest::newRow("flags") << "🇩🇪" << 33000 << 32768;
        QTest::newRow("family, joined emoji") << "👨‍👩‍👧" << 32768 << 32768;
        QTest::newRow("three-byte characters") << "✓" << 40000 << 32768;
    }

    void cutsTheStoredResponseBody()
    {
        QFETCH(QString, unit);
        QFETCH(int, repeat);
        QFETCH(int, storedUnits);
        Fixture fixture;
        // The answer is sent as UTF-8, so "✓" takes three bytes per character on the wire, yet
        // 32768 characters are still expected back.
        fixture.service().setResponse(CannedResponse::reply(200, unit.repeated(repeat).toUtf8()));
        fixture.addApp(fixture.service().url().toString(), kForwarding);

        fixture.ingest(Caller::workerThread, "hooks-1a2b", {}, "x");

        const QList<Payload> rows = fixture.payloads();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().forwardStatus, 200);
        QCOMPARE(rows.first().forwardResponseBody, unit.repeated(storedUnits));
    }

    void storesAnEmptyObjectForAnswersWithoutHeaders()
    {
        Fixture fixture;
        // A raw answer with no headers and no body; the row must store an empty body and "{}"
        // rather than leave them unset.
        fixture.service().setResponse(CannedResponse::verbatim("HTTP/1.1 204 No Content\r\n\r\n"));
        fixture.addApp(fixture.service().url().toString(), kForwarding);

        fixture.ingest(Caller::workerThread, "hooks-1a2b", {}, "x");

        const QList<Payload> rows = fixture.payloads();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().forwardStatus, 204);
        QCOMPARE(rows.first().forwardResponseBody, "");
        QCOMPARE(rows.first().forwardResponseHeaders, "{}");
    }

    void storesATimeoutAsTheResult()
    {
        // The 300 ms forward limit is far below the 10 s delay, so the forward times out and the
        // row stores -1, the message and "{}".
        Fixture fixture(300ms);
        fixture.service().setResponse(CannedResponse::reply(200, "too late").withDelay(10s));
        fixture.addApp(fixture.service().url().toString(), kForwarding);

        fixture.ingest(Caller::workerThread, "hooks-1a2b", {}, "x");

        const QList<Payload> rows = fixture.payloads();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().forwardStatus, -1);
        QCOMPARE(rows.first().forwardResponseBody, "The request timed out.");
        QCOMPARE(rows.first().forwardResponseHeaders, "{}");
    }

    void doesNotForwardARowDeletedMeanwhile()
    {
        Fixture fixture;
        fixture.addApp(fixture.service().url().toString(), kForwarding);
        auto notifier = fixture.installNotifier();
        // Deletes the row while notify is still running, after the insert but before the forward.
        // The ingest must then skip the forward and must not recreate the row.
        notifier->action = [&](qint64 payloadId) {
            fixture.database().deletePayload(*fixture.database().payload(payloadId));
        };

        fixture.ingest(Caller::workerThread, "hooks-1a2b", {}, "x");

        QCOMPARE(notifier->calls.size(), 1);
        QVERIFY(fixture.payloads().isEmpty());
        QCOMPARE(fixture.service().requestCount(), 0);
    }

    void storesAndForwardsWithoutANotifier()
    {
        Fixture fixture;
        fixture.addApp(fixture.service().url().toString(), kForwarding);

        // With no notifier installed the ingest still stores and forwards. The event type comes
        // from this header, since the body is not JSON.
        fixture.ingest(Caller::workerThread, "hooks-1a2b", {{"X-GitHub-Event", "push"}}, "x");

        const QList<Payload> rows = fixture.payloads();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().eventType, "push");
        QCOMPARE(rows.first().forwardStatus, 200);
        QCOMPARE(fixture.service().requestCount(), 1);
    }

    // The other program holding the write lock past the writer's wait makes
    // the insert fail (after the wait): nothing is stored, announced or
    // forwarded, and the next one works.
    void storesNothingWhileTheDatabaseIsLocked()
    {
        // With a 200 ms lock wait, each blocked insert gives up quickly and the test stays short.
        Fixture fixture(5s, 200ms);
        fixture.addApp(fixture.service().url().toString(), kForwarding);
        auto notifier = fixture.installNotifier();

        // A separate pool on the same file plays the other program and takes the write lock
        // independently of the fixture.
        DatabasePool otherProgram(fixture.database().writer().path());
        std::mutex mutex;
        std::condition_variable changed;
        bool locked = false;
        bool release = false;
        // Holds the write transaction open inside the callback until release is set, so the lock
        // stays taken across both ingests below.
        std::thread holder([&] {
            otherProgram.write([&](Connection &) {
                std::unique_lock lock(mutex);
                locked = true;
                changed.notify_all();
                changed.wait(lock, [&] { return release; });
            });
        });
        // Safe to call twice: the joinable check skips the second join. The scope guard also calls
        // it, so the holder is released if a QVERIFY returns early.
        auto releaseHolder = [&] {
            {
                std::lock_guard lock(mutex);
                release = true;
            }
            changed.notify_all();
            if (holder.joinable())
                holder.join();
        };
        auto releaseOnExit = qScopeGuard(releaseHolder);
        {
            // Waits until the holder really has the lock, otherwise an ingest could slip in before
            // it.
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return locked; });
        }

        // Both caller paths are tried; each waits out the 200 ms lock wait, and its insert then
        // fails.
        fixture.ingest(Caller::guiThread, "hooks-1a2b", {}, "lost");
        fixture.ingest(Caller::workerThread, "hooks-1a2b", {}, "lost too");
        // Releases the lock before the next ingest, which must take the write lock to store
        // "kept".
        releaseHolder();

        QVERIFY(fixture.payloads().isEmpty());
        QVERIFY(notifier->calls.isEmpty());

        fixture.ingest(Caller::workerThread, "hooks-1a2b", {}, "kept");
        QCOMPARE(fixture.payloads().size(), 1);
        QCOMPARE(notifier->calls.size(), 1);
    }

    // Rows stored together that can't all be stored: each is tried on its
    // own, so the row that fits is kept and only the other fails.
    void storeKeepsTheRowsThatFit()
    {
        Fixture fixture;
        fixture.addApp(std::nullopt, false);
        // Caps the file at its current page count so it cannot grow. The 64 KiB body then needs
        // pages it cannot get, while the test relies on "small" fitting in the pages already
        // there.
        fixture.database().writer().writeWithoutTransaction([](Connection &db) {
            Statement pages = db.statement("PRAGMA page_count");
            pages.step();
            db.prepare("PRAGMA max_page_count = " + QByteArray::number(pages.int64(0))).step();
        });
        const QDateTime now = QDateTime::currentDateTimeUtc();
        std::vector<PayloadIngester::Pending> batch;
        batch.push_back({PayloadIngester::prepare("hooks-1a2b", "POST", {}, QString(64 * 1024, u'x')), now});
        batch.push_back({PayloadIngester::prepare("hooks-1a2b", "POST", {}, QStringLiteral("small")), now});
        // No app has this slug, so its result is noSuchApp rather than failed.
        batch.push_back({PayloadIngester::prepare("nobody", "POST", {}, QStringLiteral("small")), now});
        std::vector<PayloadIngester::StoreResult> results;
        // store runs on its own thread and is joined at once, so results is read only after it is
        // filled.
        std::thread writer([&] { results = fixture.ingester().store(batch); });
        writer.join();
        QCOMPARE(results.size(), 3u);
        QCOMPARE(results[0].outcome, PayloadIngester::StoreOutcome::failed);
        QCOMPARE(results[1].outcome, PayloadIngester::StoreOutcome::stored);
        QCOMPARE(results[2].outcome, PayloadIngester::StoreOutcome::noSuchApp);
        const QList<Payload> rows = fixture.payloads();
        QCOMPARE(rows.size(), 1);
        // The stored result carries the id of the row actually written, which matches the only row
        // left.
        QCOMPARE(rows[0].id, results[1].stored->payloadId);
        QCOMPARE(rows[0].body, QStringLiteral("small"));
    }

    void runsManyIngestsAtOnce_data()
    {
        QTest::addColumn<Caller>("caller");
        QTest::newRow("from the GUI thread") << Caller::guiThread;
        QTest::newRow("from a capture thread") << Caller::workerThread;
    }

    void runsManyIngestsAtOnce()
    {
        QFETCH(Caller, caller);
        Fixture fixture;
        // The 5 ms delay keeps many forwards in flight at once instead of finishing one by one.
        fixture.service().setResponse(CannedResponse::reply(200, "ok").withDelay(5ms));
        fixture.addApp(fixture.service().url().toString(), kForwarding);
        auto notifier = fixture.installNotifier();
        constexpr int kCount = 60;

        fixture.ingest(caller, "hooks-1a2b", {}, "x", kCount);

        const QList<Payload> rows = fixture.payloads();
        QCOMPARE(rows.size(), kCount);
        for (const Payload &row : rows)
            QCOMPARE(row.forwardStatus, 200);
        QCOMPARE(notifier->calls.size(), kCount);
        QCOMPARE(fixture.service().requestCount(), kCount);
        // 60 distinct ids show that each ingest announced its own row, with none announced twice.
        QSet<qint64> announced;
        for (const auto &call : notifier->calls)
            announced.insert(call.payloadId);
        QCOMPARE(announced.size(), kCount);
    }

private:
    IsolatedHome m_home;
};

// Creates a QCoreApplication without GUI, whose event loop drives the timers, coroutines and
// queued calls the tests wait on.
QTEST_GUILESS_MAIN(TestPayloadIngester)
#include "tst_payload_ingester.moc"
