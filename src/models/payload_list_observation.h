// SPDX-License-Identifier: MIT
#pragma once

#include "storage/database_pool.h"
#include "storage/payload_list_queries.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

namespace velquist {

// What the payload list's observation hands over, in order.
struct PayloadListUpdate
{
    enum class Kind {
        // `rows` are the whole list in query order, or its first part while
        // `complete` is false (the whole list follows).
        replace,
        // `addedRows` are rows new to the list, `changedRows` rows of it that
        // a commit touched (their new content), `removedIds` rows that left it.
        merge,
    };
    Kind kind = Kind::replace;
    QList<PayloadSummary> rows;
    QList<PayloadSummary> addedRows;
    QList<PayloadSummary> changedRows;
    QList<qint64> removedIds;
    bool complete = true;
};

namespace detail {
class RowObservationCore;
}

// A running observation of table `payload`. Its reads run on the pool's
// workers and read only the rows a commit changed, not everything again.
// Ending it does not wait for a read in progress: that read is interrupted
// and nothing is delivered once cancel() has returned (deliveries check on
// the context's thread). Must not outlive the pool.
class RowObservation
{
public:
    explicit RowObservation(std::shared_ptr<detail::RowObservationCore> core);
    RowObservation(const RowObservation &) = delete;
    ~RowObservation();
    void cancel();

private:
    std::shared_ptr<detail::RowObservationCore> m_core;
};

// The app's payloads that pass the filter, newest first: the first value is
// a full read (in pieces when `inPieces`, so the newest rows show at once),
// after that each commit that touches table `payload` reads only the rows it
// changed, and hands over what changed in the list; a commit that touches no
// row of the list hands over nothing. Values and errors arrive on `context`'s
// thread, in order. Rows of `known` (the app's list as shown) that are
// unchanged are reused by the first read instead of being decoded again.
std::unique_ptr<RowObservation> observePayloadList(DatabasePool &pool, qint64 appId, const PayloadFilter &filter,
                                                   bool inPieces, const QList<PayloadSummary> &known, QObject *context,
                                                   std::function<void(const PayloadListUpdate &)> onUpdate,
                                                   std::function<void(const DatabaseError &)> onError);

// The app's event types ("SELECT DISTINCT eventType ..."): read again only
// when a commit deletes rows or stores one of the app's rows with a type not
// listed yet; delivers the first value and then only changes.
std::unique_ptr<RowObservation> observeEventTypes(DatabasePool &pool, qint64 appId, QObject *context,
                                                  std::function<void(const QStringList &)> onValue,
                                                  std::function<void(const DatabaseError &)> onError);

} // namespace velquist
