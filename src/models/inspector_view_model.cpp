// SPDX-License-Identifier: MIT
#include "models/inspector_view_model.h"

#include "core/console_line.h"
#include "models/payload_list_observation.h"
#include "storage/app_database.h"

#include <QMetaObject>
#include <QPointer>
#include <QSet>

#include <algorithm>

namespace velquist {

InspectorViewModel::InspectorViewModel(AppDatabase &database, QObject *parent)
    : QAbstractListModel(parent), m_database(database)
{
}

// Running loadRows coroutines hold weak copies of m_alive; they expire when the model's members
// are destroyed, and the coroutines then return without touching the model.
InspectorViewModel::~InspectorViewModel()
{
    *m_alive = false;
}

int InspectorViewModel::rowCount(const QModelIndex &parent) const
{
    // Counts every id in the list, loaded or not.
    return parent.isValid() ? 0 : int(m_ids.size());
}

QVariant InspectorViewModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    // Ids are held for every row, so IdRole answers without a read.
    if (role == IdRole)
        return m_ids.at(index.row());
    if (role != SummaryRole && role != Qt::DisplayRole)
        return {};
    // A row not loaded starts a read and shows empty until its dataChanged arrives.
    const PayloadSummary *row = summaryAt(index.row());
    if (!row)
        return {};
    return role == SummaryRole ? QVariant::fromValue(*row) : QVariant(row->bodyPreview);
}

QHash<int, QByteArray> InspectorViewModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(SummaryRole, "summary");
    names.insert(IdRole, "payloadId");
    return names;
}

int InspectorViewModel::rowOfId(qint64 id) const
{
    const qsizetype at = m_ids.indexOf(id);
    return int(at);
}

const PayloadSummary *InspectorViewModel::summaryAt(int row) const
{
    if (row < 0 || row >= m_ids.size())
        return nullptr;
    const auto found = m_loaded.find(m_ids.at(row));
    if (found == m_loaded.end()) {
        requestRow(row);
        return nullptr;
    }
    // Every use takes a new counter value, so recently read rows survive letGoOfOldRows.
    found->used = ++m_useCounter;
    return &found->row;
}

void InspectorViewModel::requestRow(int row) const
{
    // A row asked for again before the load runs is listed again; loadRequested only looks at the
    // lowest and highest.
    m_requested.append(row);
    // One queued call per batch: later requests only join m_requested.
    if (m_loadScheduled)
        return;
    m_loadScheduled = true;
    // Views ask row by row while they paint: the rows they ask for in one
    // go are read together, after the paint.
    QMetaObject::invokeMethod(
        const_cast<InspectorViewModel *>(this), [this] { const_cast<InspectorViewModel *>(this)->loadRequested(); },
        Qt::QueuedConnection);
}

void InspectorViewModel::loadRequested()
{
    m_loadScheduled = false;
    const QList<int> requested = std::exchange(m_requested, {});
    if (requested.isEmpty() || m_ids.isEmpty())
        return;
    // The rows asked for and their neighbours, so that scrolling on finds
    // them loaded.
    const auto [low, high] = std::minmax_element(requested.cbegin(), requested.cend());
    // Example: rows 100 and 105 asked for in a list of 1000 read rows 60 to 225; row 10 alone
    // reads rows 0 to 130. Rows already loaded or being read are skipped.
    const int first = std::max(0, *low - kRowsReadBefore);
    const int last = std::min(int(m_ids.size()) - 1, *high + kRowsReadAfter);
    QList<qint64> ids;
    for (int row = first; row <= last; ++row) {
        const qint64 id = m_ids.at(row);
        if (!m_loaded.contains(id) && !m_loading.contains(id)) {
            ids.append(id);
            m_loading.insert(id);
        }
    }
    if (!ids.isEmpty())
        loadRows(std::move(ids), m_generation, first);
}

QCoro::Task<> InspectorViewModel::loadRows(QList<qint64> ids, quint64 generation, qsizetype nearRow)
{
    // Taken before the read, as the read may end after the model is gone or after commits were
    // applied.
    const std::weak_ptr<bool> alive = m_alive;
    const quint64 serial = m_mergeSerial;
    QList<PayloadSummary> rows;
    // A failed read is logged and leaves rows empty; the ids still leave m_loading below, so they
    // can be asked for again.
    try {
        auto read = [ids](Connection &db) { return queries::payloadListRows(db, ids); };
        QCoro::Task<QList<PayloadSummary>> reading = m_database.writer().asyncRead(std::move(read));
        rows = co_await std::move(reading);
    } catch (const DatabaseError &error) {
        if (!alive.expired())
            writeConsoleLine(QStringLiteral("Payload observation error: ") + error.description());
    } catch (const std::exception &error) {
        if (!alive.expired())
            writeConsoleLine(QStringLiteral("Payload observation error: ") + QString::fromUtf8(error.what()));
    }
    if (alive.expired())
        co_return;
    // Done even for a replaced list, as clearPayloads leaves m_loading as it is.
    for (const qint64 id : ids)
        m_loading.remove(id);
    // Rows of a list that has been replaced since belong to nothing shown.
    if (generation != m_generation)
        co_return;
    QSet<qint64> arrived;
    for (const PayloadSummary &row : rows) {
        // A commit applied meanwhile brought newer contents.
        if (serial != m_mergeSerial && m_loaded.contains(row.id))
            continue;
        store(row);
        arrived.insert(row.id);
    }
    if (arrived.isEmpty())
        co_return;
    // The rows were read as one run of the list, mostly still together:
    // one change per run, looked for from where the first one was.
    while (!arrived.isEmpty()) {
        const qint64 start = *arrived.cbegin();
        // The search starts kRowsReadBefore rows before where the read began and falls back to the
        // whole list when commits moved the row; an id no longer listed is dropped.
        qsizetype row = m_ids.indexOf(start, std::max<qsizetype>(0, nearRow - kRowsReadBefore));
        if (row < 0)
            row = m_ids.indexOf(start);
        if (row < 0) {
            arrived.remove(start);
            continue;
        }
        qsizetype first = row;
        while (first > 0 && arrived.contains(m_ids.at(first - 1)))
            --first;
        qsizetype last = row;
        while (last + 1 < m_ids.size() && arrived.contains(m_ids.at(last + 1)))
            ++last;
        for (qsizetype i = first; i <= last; ++i)
            arrived.remove(m_ids.at(i));
        Q_EMIT dataChanged(index(int(first)), index(int(last)));
    }
    // Trimmed after the new rows took fresh use counts, so they're kept.
    letGoOfOldRows();
}

void InspectorViewModel::store(const PayloadSummary &row) const
{
    Loaded &entry = m_loaded[row.id];
    entry.row = row;
    // Overwrites older contents and counts as a use.
    entry.used = ++m_useCounter;
}

void InspectorViewModel::letGoOfOldRows() const
{
    // Nothing is dropped until the cache passes kMaxLoadedRows; then it's cut back to
    // kKeptLoadedRows.
    if (m_loaded.size() <= kMaxLoadedRows)
        return;
    QList<quint64> uses;
    uses.reserve(m_loaded.size());
    for (const Loaded &entry : std::as_const(m_loaded))
        uses.append(entry.used);
    // Use counts are unique, so the nth_element pick keeps exactly kKeptLoadedRows. Example: with
    // 3001 rows the cut is at index 1001, and the 1001 rows with smaller counts go.
    const auto cut = uses.begin() + (uses.size() - kKeptLoadedRows);
    std::nth_element(uses.begin(), cut, uses.end());
    const quint64 oldestKept = *cut;
    for (auto it = m_loaded.begin(); it != m_loaded.end();) {
        if (it->used < oldestKept)
            it = m_loaded.erase(it);
        else
            ++it;
    }
}

void InspectorViewModel::setSearchText(const QString &text)
{
    if (m_searchText == text)
        return;
    // hasActiveFiltersChanged is emitted only when the filters turn on or off as a whole.
    const bool wasActive = hasActiveFilters();
    m_searchText = text;
    Q_EMIT searchTextChanged();
    if (wasActive != hasActiveFilters())
        Q_EMIT hasActiveFiltersChanged();
    // Does nothing before an app is observed.
    refreshPayloads();
}

void InspectorViewModel::setFilterEventType(const std::optional<QString> &eventType)
{
    // None means no event-type filter; the same steps as setSearchText follow.
    if (m_filterEventType == eventType)
        return;
    const bool wasActive = hasActiveFilters();
    m_filterEventType = eventType;
    Q_EMIT filterEventTypeChanged();
    if (wasActive != hasActiveFilters())
        Q_EMIT hasActiveFiltersChanged();
    refreshPayloads();
}

void InspectorViewModel::setAvailableEventTypes(const QStringList &types)
{
    if (m_availableEventTypes == types)
        return;
    m_availableEventTypes = types;
    Q_EMIT availableEventTypesChanged();
}

void InspectorViewModel::setAppId(std::optional<qint64> appId)
{
    if (m_appId == appId)
        return;
    m_appId = appId;
    Q_EMIT appIdChanged();
}

void InspectorViewModel::observe(qint64 appId)
{
    if (m_appId == appId)
        return;
    if (m_payloadObservation)
        m_payloadObservation->cancel();
    if (m_eventTypeObservation)
        m_eventTypeObservation->cancel();
    // Another app's rows go at once: nothing of the previous app can be
    // chosen while the new list is read.
    clearPayloads();
    // appIdChanged fires after the list was emptied, so listeners never see the new id with the
    // old app's rows.
    setAppId(appId);
    startPayloadObservation(appId);
    startEventTypeObservation(appId);
}

void InspectorViewModel::refreshPayloads()
{
    if (!m_appId)
        return;
    // Rows aren't cleared here; they change only when the new observation delivers updates.
    if (m_payloadObservation)
        m_payloadObservation->cancel();
    startPayloadObservation(*m_appId);
}

void InspectorViewModel::clearPayloads()
{
    // The generation moves on even for an empty list, so reads still on their way are dropped.
    ++m_generation;
    m_loaded.clear();
    m_requested.clear();
    if (m_ids.isEmpty())
        return;
    beginResetModel();
    m_ids.clear();
    endResetModel();
    Q_EMIT payloadsChanged();
}

void InspectorViewModel::startPayloadObservation(qint64 appId)
{
    // The filter is copied now; later edits start a new observation rather than changing this one.
    const PayloadFilter filter{m_searchText, m_filterEventType};
    m_payloadListComplete = false;
    QPointer<InspectorViewModel> self(this);
    // The QPointer check drops updates delivered after the model is gone.
    auto onUpdate = [self](const PayloadListUpdate &update) {
        if (self)
            self->applyPayloadUpdate(update);
    };
    // Errors only reach the console; the list keeps what it had.
    auto onError = [](const DatabaseError &error) {
        writeConsoleLine(QStringLiteral("Payload observation error: ") + error.description());
    };
    m_payloadObservation =
        observePayloadList(m_database.writer(), appId, filter, this, std::move(onUpdate), std::move(onError));
    Q_EMIT payloadObservationChanged();
}

void InspectorViewModel::startEventTypeObservation(qint64 appId)
{
    QPointer<InspectorViewModel> self(this);
    auto onValue = [self](const QStringList &types) {
        if (self)
            self->setAvailableEventTypes(types);
    };
    auto onError = [](const DatabaseError &error) {
        writeConsoleLine(QStringLiteral("Event type observation error: ") + error.description());
    };
    m_eventTypeObservation =
        observeEventTypes(m_database.writer(), appId, this, std::move(onValue), std::move(onError));
    Q_EMIT eventTypeObservationChanged();
}

void InspectorViewModel::applyPayloadUpdate(const PayloadListUpdate &update)
{
    using Kind = PayloadListUpdate::Kind;
    switch (update.kind) {
    case Kind::replace:
        // A new list: reads for the old one are dropped, the cache starts over with the rows the
        // update brought, and the views reset.
        ++m_generation;
        beginResetModel();
        m_loaded.clear();
        m_requested.clear();
        m_ids = update.ids;
        for (const PayloadSummary &row : update.rows)
            store(row);
        endResetModel();
        m_payloadListComplete = update.complete;
        break;
    case Kind::append:
        // New ids go at the end with no contents; they load when asked for. The complete flag is
        // taken even when no ids came.
        if (!update.ids.isEmpty()) {
            beginInsertRows({}, int(m_ids.size()), int(m_ids.size() + update.ids.size() - 1));
            m_ids.append(update.ids);
            endInsertRows();
        }
        m_payloadListComplete = update.complete;
        break;
    case Kind::merge: {
        // Bumped first, so reads that started before this commit skip the rows it stores.
        ++m_mergeSerial;
        qsizetype next = 0; // next of update.ids to insert
        // Steps are applied in order, each at positions of the list as earlier steps left it;
        // inserts take ids from update.ids in turn. Example: [9,8,7], remove at 1 count 1 gives
        // [9,7]; insert at 0 count 2 with ids [11,10] gives [11,10,9,7].
        for (const PayloadListUpdate::Step &step : update.steps) {
            const int first = int(step.at);
            const int last = int(step.at + step.count - 1);
            if (step.kind == PayloadListUpdate::Step::Kind::remove) {
                beginRemoveRows({}, first, last);
                for (qsizetype i = step.at; i < step.at + step.count; ++i)
                    m_loaded.remove(m_ids.at(i));
                m_ids.remove(step.at, step.count);
                endRemoveRows();
            } else {
                beginInsertRows({}, first, last);
                // Room is made with zeros, then filled from update.ids.
                m_ids.insert(step.at, step.count, 0);
                std::copy(update.ids.cbegin() + next, update.ids.cbegin() + next + step.count, m_ids.begin() + step.at);
                next += step.count;
                endInsertRows();
            }
        }
        for (const PayloadSummary &row : update.rows)
            store(row);
        if (!update.changedIds.isEmpty()) {
            QSet<qint64> changed(update.changedIds.cbegin(), update.changedIds.cend());
            // Changed rows are mostly near the top: stop once all are found.
            for (int row = 0; row < m_ids.size() && !changed.isEmpty(); ++row) {
                if (changed.remove(m_ids.at(row)))
                    Q_EMIT dataChanged(index(row), index(row));
            }
            // Sent once for the whole commit, after the per-row signals.
            Q_EMIT storedRowsChanged(update.changedIds);
        }
        letGoOfOldRows();
        break;
    }
    }
    // Emitted for every update kind, after the model's own row signals.
    Q_EMIT payloadsChanged();
}

} // namespace velquist
