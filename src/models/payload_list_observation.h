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

// What the payload list's observation hands over, in order. The list is its
// rows' ids in list order; row contents come along only where they are read
// anyway (the first screen, rows a commit changed), the rest on demand.
struct PayloadListUpdate
{
    enum class Kind {
        // `ids` start the list anew (its first ids while `complete` is
        // false: the rest follow as appends); `rows` are the contents of
        // those first ids.
        replace,
        // `ids` continue the list at its end; `complete` marks the last part.
        append,
        // `steps` in order, then `changedIds` changed in place; `ids` are the
        // ids the insert steps put in, in step order; `rows` the contents of
        // inserted and changed rows.
        merge,
    };
    struct Step
    {
        enum class Kind { remove, insert };
        Kind kind = Kind::remove;
        qsizetype at = 0;
        qsizetype count = 0;
    };
    Kind kind = Kind::replace;
    QList<qint64> ids;
    QList<PayloadSummary> rows;
    QList<Step> steps;
    QList<qint64> changedIds;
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

// The ids of the app's payloads that pass the filter, in list order: the
// first value is a full read (the first screen at once with its rows, then
// the rest of the ids), after that each commit that touches table `payload`
// reads only the rows it changed and hands over the steps that bring the list
// up to date; a commit that touches no row of the list hands over nothing.
// Values and errors arrive on `context`'s thread, in order.
std::unique_ptr<RowObservation> observePayloadList(DatabasePool &pool, qint64 appId, const PayloadFilter &filter,
                                                   QObject *context,
                                                   std::function<void(const PayloadListUpdate &)> onUpdate,
                                                   std::function<void(const DatabaseError &)> onError);

// The app's event types ("SELECT DISTINCT eventType ..."): read again only
// when a commit deletes rows or stores one of the app's rows with a type not
// listed yet; delivers the first value and then only changes.
std::unique_ptr<RowObservation> observeEventTypes(DatabasePool &pool, qint64 appId, QObject *context,
                                                  std::function<void(const QStringList &)> onValue,
                                                  std::function<void(const DatabaseError &)> onError);

} // namespace velquist
