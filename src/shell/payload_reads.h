// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QSet>

#include <optional>

namespace velquist {

class AppDatabase;

// Reads of single payloads for the views, each one read transaction on the
// pool's readers, awaited without blocking the GUI thread; and which payload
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
        QList<Payload> replayChain; // oldest first

        bool operator==(const Detail &) const = default;
    };

    // These throw DatabaseError when the read fails.
    QCoro::Task<std::optional<Payload>> payload(qint64 id);
    QCoro::Task<QList<Payload>> replayChain(qint64 payloadId);
    QCoro::Task<Detail> detail(qint64 id);

Q_SIGNALS:
    // The payload rows one commit inserted, updated or deleted; `allRows`
    // when it changed more than the notes list (then `rows` is incomplete).
    void payloadRowsChanged(const QSet<qint64> &rows, bool allRows);

private:
    AppDatabase &m_database;
    int m_listener = -1;
};

} // namespace velquist
