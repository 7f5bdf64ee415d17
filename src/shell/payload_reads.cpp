// SPDX-License-Identifier: MIT
#include "shell/payload_reads.h"

#include "storage/app_database.h"
#include "storage/queries.h"
#include "storage/sqlite.h"

#include <QCoroFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <variant>

namespace velquist {

PayloadReads::PayloadReads(AppDatabase &database, QObject *parent) : QObject(parent), m_database(database)
{
    m_threads.setMaxThreadCount(1);
    m_threads.setObjectName(QStringLiteral("PayloadReads"));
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
    m_threads.waitForDone();
}

template<typename F>
auto PayloadReads::onOwnReader(F fn) -> QCoro::Task<std::invoke_result_t<F, Connection &>>
{
    using Result = std::invoke_result_t<F, Connection &>;
    auto outcome = std::make_shared<std::variant<std::monostate, Result, std::exception_ptr>>();
    QFuture<void> done = QtConcurrent::run(&m_threads, [this, fn = std::move(fn), outcome]() mutable {
        try {
            std::lock_guard lock(m_readerMutex);
            if (!m_reader)
                m_reader = std::make_unique<Connection>(m_database.writer().openReader());
            Transaction transaction(*m_reader, Transaction::Kind::deferred);
            Result value = fn(*m_reader);
            transaction.commit();
            *outcome = std::move(value);
        } catch (...) {
            *outcome = std::current_exception();
        }
    });
    co_await done;
    if (auto *error = std::get_if<std::exception_ptr>(outcome.get()))
        std::rethrow_exception(*error);
    co_return std::move(std::get<Result>(*outcome));
}

QCoro::Task<std::optional<Payload>> PayloadReads::payload(qint64 id)
{
    auto read = [id](Connection &db) { return queries::payloadById(db, id); };
    QCoro::Task<std::optional<Payload>> reading = onOwnReader(std::move(read));
    co_return co_await std::move(reading);
}

QCoro::Task<QList<Payload>> PayloadReads::replayChain(qint64 payloadId)
{
    auto read = [payloadId](Connection &db) { return queries::replayChain(db, payloadId); };
    QCoro::Task<QList<Payload>> reading = onOwnReader(std::move(read));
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
        detail.replayChain = queries::replayChainSummaries(db, id);
        return detail;
    };
    QCoro::Task<Detail> reading = onOwnReader(std::move(read));
    co_return co_await std::move(reading);
}

QCoro::Task<std::optional<PayloadReads::Detail>> PayloadReads::firstLook(qint64 id, qint64 bodyLongerThan)
{
    auto read = [id, bodyLongerThan](Connection &db) -> std::optional<Detail> {
        std::optional<queries::PayloadHead> head = queries::payloadHeadById(db, id);
        if (!head || head->bodyLength <= bodyLongerThan)
            return std::nullopt;
        Detail detail;
        detail.payload = std::move(head->payload);
        detail.bodyLoaded = false;
        return detail;
    };
    QCoro::Task<std::optional<Detail>> reading = onOwnReader(std::move(read));
    co_return co_await std::move(reading);
}

} // namespace velquist
