// SPDX-License-Identifier: MIT
#pragma once

#include "capture/http_forwarder.h"
#include "storage/app_database.h"
#include "storage/queries.h"

#include <QCoroTask>

#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace velquist {

// Announces a stored payload. notify() runs on the GUI thread and the
// ingester waits for it to finish before it forwards.
class PayloadNotificationHandling
{
public:
    virtual ~PayloadNotificationHandling() = default;
    virtual QCoro::Task<> notify(qint64 appId, QString appName, qint64 payloadId, std::optional<QString> eventType,
                                 QString method) = 0;
};

// Turns one captured request into a stored payload: finds the app by slug and
// inserts the row in one write, announces it, forwards it when the app asks
// for that and stores the forward result.
//
// ingest() may be started from any thread that runs an event loop, many at a
// time; it never blocks the GUI thread and never throws. The local listener,
// which answers its senders only once their rows are committed, stores
// several requests in one transaction with store() and runs the later steps
// with finish().
//
// A request that can't be stored (a full disk, the other program's lock held
// past the writer's bound, any SQLite error) writes one warning per episode,
// naming the cause, and one line when storing works again.
class PayloadIngester
{
public:
    // Forwards through a forwarder of its own, made on the first forward.
    explicit PayloadIngester(AppDatabase &database);
    // Forwards through `forwarder`, which must outlive the ingests.
    PayloadIngester(AppDatabase &database, HTTPForwarder &forwarder);
    ~PayloadIngester();

    void setNotifier(std::shared_ptr<PayloadNotificationHandling> notifier);

    AppDatabase &database() const { return m_database; }

    QCoro::Task<> ingest(QString slug, QString method, HeaderMap headers, QString body, QDateTime receivedAt);

    // A request ready to be stored: the steps that need no database (header
    // JSON, event type), done ahead on any thread, so the thread that writes
    // does only the write. Large texts stay UTF-8: the body is a part of the
    // bytes it arrived in and is bound to the insert from there.
    struct Prepared
    {
        QString slug;
        QString method;
        QByteArray headers; // the stored header JSON
        std::optional<QString> eventType;
        QByteArray bodyBytes; // the body is these bytes from `bodyStart` on
        qsizetype bodyStart = 0;
    };
    static Prepared prepare(QString slug, QString method, const HeaderMap &headers, QString body);
    // `bytes` from `bodyStart` on must be valid UTF-8; they are stored as they are.
    static Prepared prepare(QString slug, QString method, const HeaderMap &headers, QByteArray bytes,
                            qsizetype bodyStart);
    QCoro::Task<> ingest(Prepared prepared, QDateTime receivedAt);

    // One request to store, with its receive time.
    struct Pending
    {
        Prepared prepared;
        QDateTime receivedAt;
    };
    // What the insert learned, for the steps after it.
    struct Stored
    {
        qint64 payloadId = 0;
        qint64 appId = 0;
        QString appName;
        QString method;
        std::optional<QString> eventType;
        bool shouldForward = false;
        std::optional<QString> localUrl;
    };
    enum class StoreOutcome { stored, noSuchApp, failed };
    struct StoreResult
    {
        StoreOutcome outcome = StoreOutcome::failed;
        std::optional<Stored> stored; // set with StoreOutcome::stored
    };
    // Stores every request of `batch` in one write transaction, on this
    // thread, which must not be the GUI thread: a commit made once for many
    // rows. When that write fails for a cause other than the other program's
    // lock, each row is tried again in a transaction of its own, so one row
    // that can't be stored doesn't take the others with it. Only reads the
    // requests; never throws.
    std::vector<StoreResult> store(std::span<const Pending> batch);
    // The steps after the store: announce, forward, store the forward
    // result. Never throws.
    QCoro::Task<> finish(Stored stored);

    // Ingests started and not yet finished, forward included. The ingester
    // may go once this is 0 (and no new one starts).
    int ingestsInFlight() const { return m_ingestsInFlight.load(); }

private:
    void writeBatch(std::span<const Pending> batch, std::span<StoreResult> results);
    void storeFailed(const QString &cause);
    void storeSucceeded();

    AppDatabase &m_database;
    HTTPForwarder &forwarder();

    HTTPForwarder *m_forwarder = nullptr; // null: m_ownForwarder, made on the first forward
    std::mutex m_ownForwarderMutex;
    std::unique_ptr<HTTPForwarder> m_ownForwarder;
    queries::CaptureTargets m_targets; // used inside writes only
    std::mutex m_notifierMutex;
    std::shared_ptr<PayloadNotificationHandling> m_notifier;
    // An episode of failed stores: from the first failure to the next success.
    std::mutex m_episodeMutex;
    bool m_storeFailing = false;
    quint64 m_refusedInEpisode = 0;
    std::atomic<int> m_ingestsInFlight = 0;
};

} // namespace velquist
