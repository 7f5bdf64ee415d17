// SPDX-License-Identifier: MIT
#include "shell/payload_reads.h"

#include "shell/failures.h"
#include "storage/app_database.h"
#include "storage/queries.h"
#include "storage/value_observation.h"

namespace velquist {

PayloadReads::PayloadReads(AppDatabase &database, QObject *parent) : QObject(parent), m_database(database)
{
    m_commits = observeValue<bool>(
        m_database.writer(), {QStringLiteral("payload")}, this, [](Connection &) { return true; },
        [this](bool) { Q_EMIT payloadsCommitted(); },
        [](const DatabaseError &error) {
            qCWarning(lcViews).noquote() << "payload observation failed:" << error.description();
        });
}

PayloadReads::~PayloadReads()
{
    m_commits.reset();
}

QCoro::Task<std::optional<Payload>> PayloadReads::payload(qint64 id)
{
    try {
        co_return co_await m_database.writer().asyncRead([id](Connection &db) { return queries::payloadById(db, id); });
    } catch (...) {
        logDiscardedFailure(lcViews(), "reading a payload", std::current_exception());
    }
    co_return std::nullopt;
}

} // namespace velquist
