// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"

#include <QCoroTask>
#include <QList>

#include <optional>

namespace velquist {

class AppDatabase;

// What the payload list does to stored payloads, and the reads its row
// actions need, off the GUI thread: each call runs one short transaction on
// the database's workers and resumes its caller on the caller's thread. A
// failed write is ignored as the list ignores it (nothing shown, the rows
// stay); a failed read yields none.
class PayloadCommands
{
public:
    // The database must outlive the commands and every call still running.
    explicit PayloadCommands(AppDatabase &database);

    // The whole payload with that id; none when it is gone or the read fails.
    QCoro::Task<std::optional<Payload>> payload(qint64 id);

    // Whether a row was deleted; its replays keep existing with no parent.
    QCoro::Task<bool> deletePayload(qint64 id);
    // How many of the rows were deleted; one short write each, so the
    // capture path never waits long for the writer.
    QCoro::Task<int> deletePayloads(QList<qint64> ids);

private:
    AppDatabase &m_database;
};

} // namespace velquist
