// SPDX-License-Identifier: MIT
#include "shell/payload_reads.h"

#include "shell/failures.h"
#include "storage/app_database.h"
#include "storage/queries.h"
#include "storage/value_observation.h"

namespace velquist {

PayloadReads::PayloadReads(AppDatabase &database, QObject *parent) : QObject(parent), m_database(database)
{
    // The observed value is a constant true and is ignored; the change callback is what emits
    // payloadsCommitted, and errors are only logged.
    m_commits = observeValue<bool>(
        m_database.writer(), {QStringLiteral("payload")}, this, [](Connection &) { return true; },
        [this](bool) { Q_EMIT payloadsCommitted(); },
        [](const DatabaseError &error) {
            qCWarning(lcViews).noquote() << "payload observation failed:" << error.description();
        });
}

PayloadReads::~PayloadReads()
{
    // The observation is dropped first because its callbacks capture this; the destructor is
    // defined here, where ObservationHandle is a complete type.
    m_commits.reset();
}

QCoro::Task<std::optional<Payload>> PayloadReads::payload(qint64 id)
{
    auto read = [id](Connection &db) { return queries::payloadById(db, id); };
    std::optional<Payload> payload;
    try {
        QCoro::Task<std::optional<Payload>> reading = m_database.writer().asyncRead(std::move(read));
        payload = co_await std::move(reading);
    } catch (...) {
        logDiscardedFailure(lcViews(), "reading a payload", std::current_exception());
    }
    co_return payload;
}

} // namespace velquist
