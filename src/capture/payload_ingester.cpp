// SPDX-License-Identifier: MIT
#include "capture/payload_ingester.h"

#include "capture/capture_log.h"
#include "core/character_cut.h"
#include "storage/queries.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QPromise>
#include <QScopeGuard>
#include <QThread>

namespace velquist {

namespace {

// What the insert learned, for the steps after it.
struct Stored
{
    qint64 payloadId = 0;
    qint64 appId = 0;
    QString appName;
    std::optional<QString> eventType;
    bool shouldForward = false;
    std::optional<QString> localUrl;
};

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
QCoro::Task<> announceOnGuiThread(std::shared_ptr<PayloadNotificationHandling> notifier, Stored stored, QString method)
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

void PayloadIngester::setNotifier(std::shared_ptr<PayloadNotificationHandling> notifier)
{
    std::lock_guard lock(m_notifierMutex);
    m_notifier = std::move(notifier);
}

QCoro::Task<> PayloadIngester::ingest(QString slug, QString method, HeaderMap headers, QString body,
                                      QDateTime receivedAt, InsertDone insertDone)
{
    // Made outside the co_await expression: GCC 12 destroys temporaries
    // built inside one twice.
    QCoro::Task<> ingestPrepared = ingest(prepare(std::move(slug), std::move(method), headers, std::move(body)),
                                          std::move(receivedAt), std::move(insertDone));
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

QCoro::Task<> PayloadIngester::ingest(Prepared prepared, QDateTime receivedAt, InsertDone insertDone)
{
    auto tellInsertDone = [&insertDone](bool forwardFollows) {
        if (insertDone)
            std::exchange(insertDone, {})(forwardFollows);
    };
    const auto insertEnded = qScopeGuard([&] { tellInsertDone(false); });
    const QString slug = std::move(prepared.slug);
    try {
        DatabasePool &pool = m_database.writer();
        const QString method = prepared.method;

        queries::CapturedPayload payload;
        payload.method = std::move(prepared.method);
        payload.headers = std::move(prepared.headers);
        payload.eventType = std::move(prepared.eventType);
        payload.bodyBytes = std::move(prepared.bodyBytes);
        payload.bodyStart = prepared.bodyStart;
        payload.receivedAt = std::move(receivedAt);

        // Lookup and insert share one write, so a request costs one transaction,
        // and the app's settings are read as they are at that moment. The
        // statements capture by reference: this frame outlives each await.
        auto insert = [&](Connection &db) {
            std::optional<queries::CaptureTarget> app = m_targets.lookup(db, slug);
            if (!app)
                return std::optional<Stored>();
            payload.appId = app->appId;
            Stored inserted;
            inserted.payloadId = queries::insertCapturedPayload(db, payload);
            m_targets.insertedOwnRow(db);
            inserted.appId = app->appId;
            inserted.appName = std::move(app->name);
            inserted.eventType = payload.eventType;
            inserted.shouldForward = app->isForwardingEnabled && app->localUrl.has_value();
            inserted.localUrl = std::move(app->localUrl);
            return std::optional<Stored>(std::move(inserted));
        };
        std::optional<Stored> stored;
        if (onGuiThread())
            stored = co_await pool.asyncWrite(insert);
        else
            stored = pool.write(insert);
        // The row holds the body now; a forward reads it back from there.
        payload = queries::CapturedPayload();
        tellInsertDone(stored && stored->shouldForward && stored->localUrl);
        if (!stored)
            co_return;

        std::shared_ptr<PayloadNotificationHandling> notifier;
        {
            std::lock_guard lock(m_notifierMutex);
            notifier = m_notifier;
        }
        if (notifier)
            co_await announceOnGuiThread(std::move(notifier), *stored, method);

        if (!stored->shouldForward || !stored->localUrl)
            co_return;

        // The forward sends what was stored (headers decoded from their JSON),
        // and nothing once the row is gone.
        const qint64 payloadId = stored->payloadId;
        // Method, header JSON and body as stored: the bytes go out as they are.
        std::optional<queries::StoredRequest> readBack =
            co_await onPool(pool, false, [&](Connection &db) { return queries::storedRequestById(db, payloadId); });
        if (!readBack)
            co_return;

        HTTPForwarder &forwarder = m_forwarder ? *m_forwarder : HTTPForwarder::shared();
        QCoro::Task<ForwardResult> forward = forwarder.forward(
            std::move(readBack->method), std::move(readBack->headers), std::move(readBack->body), *stored->localUrl);
        const ForwardResult result = co_await forward;

        const QString json = encodeHeaderJSON(result.responseHeaders);
        const std::optional<QString> responseHeaders = json.isEmpty() ? std::nullopt : std::optional(json);
        const QString responseBody = firstCharacters(result.responseBody, kStoredResponseCharacters);
        co_await onPool(pool, true, [&](Connection &db) {
            queries::updateForwardResult(db, payloadId, result.statusCode, responseBody, responseHeaders);
        });
    } catch (const DatabaseError &error) {
        // Every failure ends the ingest without a line of output: the row
        // keeps what it has.
        qCDebug(lcCapture).noquote() << "ingest for" << slug << "ended:" << error.description();
    } catch (const std::exception &error) {
        qCDebug(lcCapture) << "ingest for" << slug << "ended:" << error.what();
    } catch (...) {
        qCDebug(lcCapture) << "ingest for" << slug << "ended by an unknown error";
    }
}

} // namespace velquist
