// SPDX-License-Identifier: MIT
#pragma once

#include "capture/http_forwarder.h"
#include "storage/app_database.h"
#include "storage/queries.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <mutex>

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
// for that and stores the forward result. Failures are silent.
//
// ingest() may be started from any thread that runs an event loop, many at a
// time; it never blocks the GUI thread and never throws.
class PayloadIngester
{
public:
    // Forwards through HTTPForwarder::shared().
    explicit PayloadIngester(AppDatabase &database);
    // Forwards through `forwarder`, which must outlive the ingests.
    PayloadIngester(AppDatabase &database, HTTPForwarder &forwarder);

    void setNotifier(std::shared_ptr<PayloadNotificationHandling> notifier);

    // Told once, right after the insert step (stored or not, failed too),
    // whether a forward follows; a caller that bounds its unstored requests
    // counts them down here rather than after the forward. The ingest holds
    // none of the request's bytes any more by then.
    using InsertDone = std::function<void(bool forwardFollows)>;

    QCoro::Task<> ingest(QString slug, QString method, HeaderMap headers, QString body, QDateTime receivedAt,
                         InsertDone insertDone = {});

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
    QCoro::Task<> ingest(Prepared prepared, QDateTime receivedAt, InsertDone insertDone = {});

    // Forward response bodies are stored cut to this many characters.
    static constexpr qsizetype kStoredResponseCharacters = 32768;

private:
    AppDatabase &m_database;
    HTTPForwarder *m_forwarder = nullptr; // null: HTTPForwarder::shared(), made on first forward
    queries::CaptureTargets m_targets; // used inside writes only
    std::mutex m_notifierMutex;
    std::shared_ptr<PayloadNotificationHandling> m_notifier;
};

} // namespace velquist
