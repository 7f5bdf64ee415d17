// SPDX-License-Identifier: MIT
#include "capture/payload_ingester.h"

#include "capture/capture_log.h"
#include "storage/forward_result_store.h"
#include "storage/queries.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QPromise>
#include <QScopeGuard>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

namespace velquist {

namespace {

bool onGuiThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// A write or read on the pool that never blocks the GUI thread: there it runs
// on the pool's workers and is awaited; on any other thread it runs in place,
// which spares the hop to a worker and back.
template<typename F>
auto onPool(DatabasePool &pool, bool write, F fn) -> QCoro::Task<std::invoke_result_t<F, Connection &>>
{
    if (onGuiThread()) {
        if (write)
            co_return co_await pool.asyncWrite(std::move(fn));
        co_return co_await pool.asyncRead(std::move(fn));
    }
    if (write)
        co_return pool.write(fn);
    co_return pool.read(fn);
}

QByteArray encodedHeaders(const HeaderMap &headers)
{
    QByteArray json = encodeHeaderJSONUtf8(headers);
    return json.isEmpty() ? QByteArrayLiteral("{}") : json;
}

// Runs the notifier on the GUI thread and waits for it there; on another
// thread the wait is a future that the GUI thread completes.
QCoro::Task<> announceOnGuiThread(std::shared_ptr<PayloadNotificationHandling> notifier, PayloadIngester::Stored stored,
                                  QString method)
{
    auto call = [notifier, stored = std::move(stored), method = std::move(method)]() -> QCoro::Task<> {
        try {
            co_await notifier->notify(stored.appId, stored.appName, stored.payloadId, stored.eventType, method);
        } catch (...) {
            // A notifier that throws still lets the ingest go on.
            qCDebug(lcCapture) << "payload notifier failed for payload" << stored.payloadId;
        }
    };
    if (onGuiThread()) {
        co_await call();
        co_return;
    }
    const QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        co_return;
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    QFuture<void> finished = done->future();
    QMetaObject::invokeMethod(
        const_cast<QCoreApplication *>(app),
        [call = std::move(call), done]() mutable {
            // Not awaited: it runs to its end on the GUI thread, then releases the ingest.
            [](auto notification, std::shared_ptr<QPromise<void>> promise) -> QCoro::Task<> {
                co_await notification();
                promise->finish();
            }(std::move(call), std::move(done));
        },
        Qt::QueuedConnection);
    // An unfinished promise that is dropped (the GUI loop gone) also finishes the future.
    co_await finished;
}

} // namespace

PayloadIngester::PayloadIngester(AppDatabase &database) : m_database(database) {}

PayloadIngester::PayloadIngester(AppDatabase &database, HTTPForwarder &forwarder)
    : m_database(database), m_forwarder(&forwarder)
{
}

PayloadIngester::~PayloadIngester() = default;

HTTPForwarder &PayloadIngester::forwarder()
{
    if (m_forwarder)
        return *m_forwarder;
    const std::lock_guard lock(m_ownForwarderMutex);
    if (!m_ownForwarder)
        m_ownForwarder = std::make_unique<HTTPForwarder>();
    return *m_ownForwarder;
}

void PayloadIngester::setNotifier(std::shared_ptr<PayloadNotificationHandling> notifier)
{
    std::lock_guard lock(m_notifierMutex);
    m_notifier = std::move(notifier);
}

QCoro::Task<> PayloadIngester::ingest(QString slug, QString method, HeaderMap headers, QString body,
                                      QDateTime receivedAt)
{
    // Made outside the co_await expression: GCC 12 destroys temporaries
    // built inside one twice.
    QCoro::Task<> ingestPrepared =
        ingest(prepare(std::move(slug), std::move(method), headers, std::move(body)), std::move(receivedAt));
    co_await ingestPrepared;
}

PayloadIngester::Prepared PayloadIngester::prepare(QString slug, QString method, const HeaderMap &headers, QString body)
{
    // The text's UTF-8 is what its bind would store.
    return prepare(std::move(slug), std::move(method), headers, body.toUtf8(), 0);
}

PayloadIngester::Prepared PayloadIngester::prepare(QString slug, QString method, const HeaderMap &headers,
                                                   QByteArray bytes, qsizetype bodyStart)
{
    Prepared prepared;
    prepared.slug = std::move(slug);
    prepared.method = std::move(method);
    prepared.headers = encodedHeaders(headers);
    prepared.eventType = Payload::detectEventType(headers, QByteArrayView(bytes).sliced(bodyStart));
    prepared.bodyBytes = std::move(bytes);
    prepared.bodyStart = bodyStart;
    return prepared;
}

QCoro::Task<> PayloadIngester::ingest(Prepared prepared, QDateTime receivedAt)
{
    m_ingestsInFlight.fetch_add(1);
    // The last use of this object: the task touches nothing of it afterwards.
    const auto finished = qScopeGuard([this] { m_ingestsInFlight.fetch_sub(1); });
    std::vector<Pending> one;
    one.push_back({std::move(prepared), std::move(receivedAt)});
    std::vector<StoreResult> results;
    if (onGuiThread()) {
        // The write may wait for the other program's lock: never here.
        QFuture<std::vector<StoreResult>> stored =
            QtConcurrent::run(&m_database.writer().workers(), [this, &one] { return store(one); });
        results = co_await stored;
    } else {
        results = store(one);
    }
    if (results.front().stored) {
        QCoro::Task<> rest = finish(std::move(*results.front().stored));
        co_await rest;
    }
}

std::vector<PayloadIngester::StoreResult> PayloadIngester::store(std::span<const Pending> batch)
{
    std::vector<StoreResult> results(batch.size());
    const auto failed = [](const std::exception &error) {
        const auto *database = dynamic_cast<const DatabaseError *>(&error);
        return database ? database->description() : QString::fromUtf8(error.what());
    };
    const auto isBusy = [](const std::exception &error) {
        const auto *database = dynamic_cast<const DatabaseError *>(&error);
        return database && database->primaryCode() == DatabaseError::busy;
    };
    try {
        writeBatch(batch, results);
        storeSucceeded();
        return results;
    } catch (const std::exception &error) {
        std::fill(results.begin(), results.end(), StoreResult());
        // The other program's lock was held past the wait: trying again now
        // would only wait as long again for each row.
        if (batch.size() == 1 || isBusy(error)) {
            storeFailed(failed(error));
            return results;
        }
    }
    for (size_t i = 0; i < batch.size(); ++i) {
        try {
            writeBatch(batch.subspan(i, 1), std::span(results).subspan(i, 1));
            storeSucceeded();
        } catch (const std::exception &error) {
            results[i] = StoreResult();
            storeFailed(failed(error));
            if (isBusy(error))
                break;
        }
    }
    return results;
}

void PayloadIngester::writeBatch(std::span<const Pending> batch, std::span<StoreResult> results)
{
    // Each lookup and its insert share the write, so the app's settings are
    // read as they are when the row is stored.
    m_database.writer().write([&](Connection &db) {
        queries::CapturedPayload payload;
        for (size_t i = 0; i < batch.size(); ++i) {
            const Prepared &request = batch[i].prepared;
            std::optional<queries::CaptureTarget> app = m_targets.lookup(db, request.slug);
            if (!app) {
                results[i].outcome = StoreOutcome::noSuchApp;
                continue;
            }
            payload.appId = app->appId;
            payload.method = request.method;
            payload.headers = request.headers;
            payload.eventType = request.eventType;
            payload.bodyBytes = request.bodyBytes;
            payload.bodyStart = request.bodyStart;
            payload.receivedAt = batch[i].receivedAt;
            Stored stored;
            stored.payloadId = queries::insertCapturedPayload(db, payload);
            m_targets.insertedOwnRow(db);
            stored.appId = app->appId;
            stored.appName = std::move(app->name);
            stored.method = request.method;
            stored.eventType = request.eventType;
            stored.shouldForward = app->isForwardingEnabled && app->localUrl.has_value();
            stored.localUrl = std::move(app->localUrl);
            results[i] = {StoreOutcome::stored, std::move(stored)};
        }
    });
}

void PayloadIngester::storeFailed(const QString &cause)
{
    std::lock_guard lock(m_episodeMutex);
    ++m_refusedInEpisode;
    if (std::exchange(m_storeFailing, true))
        return;
    qCWarning(lcCapture).noquote() << "Could not store a captured request:" << cause
                                   << "- local senders get 503 and relay messages are dropped until storing works "
                                      "again";
}

void PayloadIngester::storeSucceeded()
{
    std::lock_guard lock(m_episodeMutex);
    if (!std::exchange(m_storeFailing, false))
        return;
    qCInfo(lcCapture).noquote() << "Storing captured requests works again;" << m_refusedInEpisode
                                << "could not be stored meanwhile";
    m_refusedInEpisode = 0;
}

QCoro::Task<> PayloadIngester::finish(Stored stored)
{
    DatabasePool &pool = m_database.writer();
    const QString method = stored.method;
    try {
        std::shared_ptr<PayloadNotificationHandling> notifier;
        {
            std::lock_guard lock(m_notifierMutex);
            notifier = m_notifier;
        }
        if (notifier)
            co_await announceOnGuiThread(std::move(notifier), stored, method);

        if (!stored.shouldForward || !stored.localUrl)
            co_return;

        // The forward sends what was stored (headers decoded from their JSON),
        // and nothing once the row is gone.
        const qint64 payloadId = stored.payloadId;
        // Method, header JSON and body as stored: the bytes go out as they are.
        std::optional<queries::StoredRequest> readBack =
            co_await onPool(pool, false, [&](Connection &db) { return queries::storedRequestById(db, payloadId); });
        if (!readBack)
            co_return;

        QCoro::Task<ForwardResult> forward = forwarder().forward(
            std::move(readBack->method), std::move(readBack->headers), std::move(readBack->body), *stored.localUrl);
        const ForwardResult result = co_await forward;

        const StoredForwardResult kept =
            StoredForwardResult::of(result.statusCode, result.responseBody, result.responseHeaders);
        co_await onPool(pool, true, [&](Connection &db) { queries::storeForwardResult(db, payloadId, kept); });
    } catch (const DatabaseError &error) {
        // The row is stored: a failure here ends the forward without a line
        // of output, and the row keeps what it has.
        qCDebug(lcCapture).noquote() << "forward of payload" << stored.payloadId << "ended:" << error.description();
    } catch (const std::exception &error) {
        qCDebug(lcCapture) << "forward of payload" << stored.payloadId << "ended:" << error.what();
    } catch (...) {
        qCDebug(lcCapture) << "forward of payload" << stored.payloadId << "ended by an unknown error";
    }
}

} // namespace velquist
