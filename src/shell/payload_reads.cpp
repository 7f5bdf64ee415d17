// SPDX-License-Identifier: MIT
#include "shell/payload_reads.h"

#include "storage/app_database.h"
#include "storage/queries.h"

#include <QPointer>

namespace velquist {

PayloadReads::PayloadReads(AppDatabase &database, QObject *parent) : QObject(parent), m_database(database)
{
    // Runs on the committing thread while the writer is held: only hands the
    // ids over to the GUI thread.
    QPointer<PayloadReads> self(this);
    m_listener = m_database.writer().addRowChangeListener(QStringLiteral("payload"),
                                                          [self](const DatabasePool::RowChanges &changes) {
                                                              QSet<qint64> rows;
                                                              rows.reserve(qsizetype(changes.rows.size()));
                                                              for (const DatabasePool::RowChange &row : changes.rows)
                                                                  rows.insert(row.rowId);
                                                              const bool all = changes.allRows;
                                                              QObject *target = self.data();
                                                              if (!target)
                                                                  return;
                                                              QMetaObject::invokeMethod(
                                                                  target,
                                                                  [self, rows = std::move(rows), all] {
                                                                      if (self)
                                                                          Q_EMIT self->payloadRowsChanged(rows, all);
                                                                  },
                                                                  Qt::QueuedConnection);
                                                          });
}

PayloadReads::~PayloadReads()
{
    m_database.writer().removeChangeListener(m_listener);
}

QCoro::Task<std::optional<Payload>> PayloadReads::payload(qint64 id)
{
    auto read = [id](Connection &db) { return queries::payloadById(db, id); };
    QCoro::Task<std::optional<Payload>> reading = m_database.writer().asyncRead(std::move(read));
    co_return co_await std::move(reading);
}

QCoro::Task<QList<Payload>> PayloadReads::replayChain(qint64 payloadId)
{
    auto read = [payloadId](Connection &db) { return queries::replayChain(db, payloadId); };
    QCoro::Task<QList<Payload>> reading = m_database.writer().asyncRead(std::move(read));
    co_return co_await std::move(reading);
}

QCoro::Task<PayloadReads::Detail> PayloadReads::detail(qint64 id)
{
    auto read = [id](Connection &db) {
        Detail detail;
        detail.payload = queries::payloadById(db, id);
        if (!detail.payload)
            return detail;
        if (detail.payload->parentId)
            detail.parent = queries::payloadById(db, *detail.payload->parentId);
        detail.replayChain = queries::replayChain(db, id);
        return detail;
    };
    QCoro::Task<Detail> reading = m_database.writer().asyncRead(std::move(read));
    co_return co_await std::move(reading);
}

} // namespace velquist
