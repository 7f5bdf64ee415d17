// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QSet>
#include <QThreadPool>

#include <memory>
#include <mutex>
#include <optional>

namespace velquist {

class AppDatabase;
class Connection;

// Reads of single payloads for the views, each one read transaction on a
// reader connection and a thread of their own (so a click never queues behind
// the list's observation fetches on the pool's workers), awaited without
// blocking the GUI thread; and which payload
// rows each commit touched, told on the GUI thread from the writer's change
// notes, so a view re-reads only when its rows changed. Lives on the GUI
// thread; the database must outlive it.
class PayloadReads : public QObject
{
    Q_OBJECT

public:
    explicit PayloadReads(AppDatabase &database, QObject *parent = nullptr);
    ~PayloadReads() override;

    // A payload, what it replays and its replay family, read together.
    struct Detail
    {
        std::optional<Payload> payload; // none when no row has the id
        std::optional<Payload> parent; // none without a parent or when it is gone
        // Oldest first, as summaries: headers, body and the response texts
        // are left empty (the history shows none of them).
        QList<Payload> replayChain;
        // False for a first look at a large payload: its body is left empty,
        // and no parent or family is read yet.
        bool bodyLoaded = true;

        bool operator==(const Detail &) const = default;
    };

    // These throw DatabaseError when the read fails.
    QCoro::Task<std::optional<Payload>> payload(qint64 id);
    QCoro::Task<QList<Payload>> replayChain(qint64 payloadId);
    QCoro::Task<Detail> detail(qint64 id);
    // The payload without its body, when its body is longer than
    // `bodyLongerThan` characters (none otherwise, or when no row has the id).
    QCoro::Task<std::optional<Detail>> firstLook(qint64 id, qint64 bodyLongerThan);

Q_SIGNALS:
    // The payload rows one commit inserted, updated or deleted; `allRows`
    // when it changed more than the notes list (then `rows` is incomplete).
    void payloadRowsChanged(const QSet<qint64> &rows, bool allRows);

private:
    template<typename F>
    auto onOwnReader(F fn) -> QCoro::Task<std::invoke_result_t<F, Connection &>>;

    AppDatabase &m_database;
    int m_listener = -1;
    std::mutex m_readerMutex;
    std::unique_ptr<Connection> m_reader; // opened on first use
    QThreadPool m_threads; // one thread; ends (waiting for a read) before the reader closes
};

} // namespace velquist
