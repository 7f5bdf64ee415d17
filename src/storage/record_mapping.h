// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"
#include "storage/queries.h"
#include "storage/sqlite.h"

namespace velquist {

// Decode the current row of a statement into a record, by column name. A
// missing optional column gives none; a missing or unreadable required value
// (NULL, an unknown enumeration text, a date of no accepted form) throws a
// DatabaseError, so the whole fetch fails instead of skipping the row.
WebhookApp decodeApp(const Statement &row);
Payload decodePayload(const Statement &row);
// The columns a capture needs of an app, read like decodeApp reads them; none
// for a row without an id.
std::optional<queries::CaptureTarget> decodeCaptureTarget(const Statement &row);

template<typename Decode>
auto fetchAll(Statement &statement, Decode decode) -> QList<decltype(decode(statement))>
{
    QList<decltype(decode(statement))> rows;
    while (statement.step())
        rows.append(decode(statement));
    return rows;
}

} // namespace velquist
