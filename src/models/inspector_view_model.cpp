// SPDX-License-Identifier: MIT
#include "models/inspector_view_model.h"

#include "core/console_line.h"
#include "models/payload_list_observation.h"
#include "storage/app_database.h"

#include <QPointer>
#include <QSet>

#include <algorithm>

namespace velquist {

namespace {

// Rows are kept newest first; rows received at the same time come in
// descending id order, as the ordered read returns them.
bool comesBefore(const PayloadSummary &a, const PayloadSummary &b)
{
    if (a.receivedAt != b.receivedAt)
        return a.receivedAt > b.receivedAt;
    return a.id > b.id;
}

// Consecutive runs in ascending indexes, as (first, count) pairs.
QList<std::pair<qsizetype, qsizetype>> runsOf(const QList<qsizetype> &ascending)
{
    QList<std::pair<qsizetype, qsizetype>> runs;
    for (const qsizetype index : ascending) {
        if (!runs.isEmpty() && runs.last().first + runs.last().second == index)
            ++runs.last().second;
        else
            runs.append({index, 1});
    }
    return runs;
}

// Beyond this many separate runs of rows to insert or remove, one reset
// costs the views less than the single steps.
constexpr qsizetype kMaxRuns = 16;

} // namespace

InspectorViewModel::InspectorViewModel(QObject *parent) : QObject(parent) {}

InspectorViewModel::~InspectorViewModel() = default;

void InspectorViewModel::setSearchText(const QString &text)
{
    if (m_searchText == text)
        return;
    const bool wasActive = hasActiveFilters();
    m_searchText = text;
    Q_EMIT searchTextChanged();
    if (wasActive != hasActiveFilters())
        Q_EMIT hasActiveFiltersChanged();
}

void InspectorViewModel::setFilterEventType(const std::optional<QString> &eventType)
{
    if (m_filterEventType == eventType)
        return;
    const bool wasActive = hasActiveFilters();
    m_filterEventType = eventType;
    Q_EMIT filterEventTypeChanged();
    if (wasActive != hasActiveFilters())
        Q_EMIT hasActiveFiltersChanged();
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

void InspectorViewModel::observe(qint64 appId, AppDatabase &database)
{
    if (m_appId == appId)
        return;
    setAppId(appId);
    if (m_payloadObservation)
        m_payloadObservation->cancel();
    if (m_eventTypeObservation)
        m_eventTypeObservation->cancel();
    m_newAppList = true;
    startPayloadObservation(appId, database);
    startEventTypeObservation(appId, database);
}

void InspectorViewModel::refreshPayloads(AppDatabase &database)
{
    if (!m_appId)
        return;
    if (m_payloadObservation)
        m_payloadObservation->cancel();
    startPayloadObservation(*m_appId, database);
}

void InspectorViewModel::startPayloadObservation(qint64 appId, AppDatabase &database)
{
    const PayloadFilter filter{m_searchText, m_filterEventType};
    // A new app's list, or one that was empty, arrives newest rows first
    // and in pieces; a changed filter's list in one piece, so that rows in
    // both lists stay where they are.
    const bool newApp = std::exchange(m_newAppList, false);
    const bool inPieces = newApp || m_payloads.isEmpty();
    QPointer<InspectorViewModel> self(this);
    auto onUpdate = [self](const PayloadListUpdate &update) {
        if (self)
            self->applyPayloadUpdate(update);
    };
    auto onError = [](const DatabaseError &error) {
        writeConsoleLine(QStringLiteral("Payload observation error: ") + error.description());
    };
    // The rows shown (another filter of the same app) spare decoding them
    // again; the list is shared, not copied.
    m_payloadObservation =
        observePayloadList(database.writer(), appId, filter, inPieces, newApp ? QList<PayloadSummary>() : m_payloads,
                           this, std::move(onUpdate), std::move(onError));
    Q_EMIT payloadObservationChanged();
}

void InspectorViewModel::startEventTypeObservation(qint64 appId, AppDatabase &database)
{
    QPointer<InspectorViewModel> self(this);
    auto onValue = [self](const QStringList &types) {
        if (self)
            self->setAvailableEventTypes(types);
    };
    auto onError = [](const DatabaseError &error) {
        writeConsoleLine(QStringLiteral("Event type observation error: ") + error.description());
    };
    m_eventTypeObservation = observeEventTypes(database.writer(), appId, this, std::move(onValue), std::move(onError));
    Q_EMIT eventTypeObservationChanged();
}

void InspectorViewModel::applyPayloadUpdate(const PayloadListUpdate &update)
{
    bool changed = false;
    switch (update.kind) {
    case PayloadListUpdate::Kind::replace:
        changed = replacePayloads(update.rows);
        m_payloadListComplete = update.complete;
        break;
    case PayloadListUpdate::Kind::merge:
        changed = mergePayloads(update);
        break;
    }
    if (changed)
        Q_EMIT payloadsChanged();
}

void InspectorViewModel::resetPayloads(const QList<PayloadSummary> &rows)
{
    Q_EMIT payloadsAboutToBeReset();
    m_payloads = rows;
    Q_EMIT payloadsReset();
}

// Removes rows by index as runs, from the last run up, so that the indexes
// of the runs above stay valid.
bool InspectorViewModel::removeRows(const QList<qsizetype> &ascendingRows)
{
    const auto runs = runsOf(ascendingRows);
    for (auto run = runs.crbegin(); run != runs.crend(); ++run) {
        Q_EMIT payloadRowsAboutToBeRemoved(int(run->first), int(run->first + run->second - 1));
        m_payloads.remove(run->first, run->second);
        Q_EMIT payloadRowsRemoved();
    }
    return !runs.isEmpty();
}

// Inserts rows at their place in the order, as runs from the last one up.
bool InspectorViewModel::insertRows(QList<PayloadSummary> rows)
{
    if (rows.isEmpty())
        return false;
    std::sort(rows.begin(), rows.end(), comesBefore);
    // (position in the current list, first row, count)
    struct Run
    {
        qsizetype position;
        qsizetype first;
        qsizetype count;
    };
    QList<Run> runs;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const qsizetype position =
            std::lower_bound(m_payloads.cbegin(), m_payloads.cend(), rows.at(i), comesBefore) - m_payloads.cbegin();
        if (!runs.isEmpty() && runs.last().position == position)
            ++runs.last().count;
        else
            runs.append({position, i, 1});
    }
    for (auto run = runs.crbegin(); run != runs.crend(); ++run) {
        const qsizetype at = run->position;
        Q_EMIT payloadRowsAboutToBeInserted(int(at), int(at + run->count - 1));
        m_payloads.insert(at, run->count, PayloadSummary());
        std::copy(rows.cbegin() + run->first, rows.cbegin() + run->first + run->count, m_payloads.begin() + at);
        Q_EMIT payloadRowsInserted();
    }
    return true;
}

// A whole new result: rows that stay keep their place (so a view keeps its
// selection and position), the others leave or come as runs; when the
// result differs too much or in order, one reset.
bool InspectorViewModel::replacePayloads(const QList<PayloadSummary> &rows)
{
    // The rows so far are the start of the new ones (the rest of a list
    // that arrived in pieces): one insertion at the end, and the new list
    // taken over as it is.
    const qsizetype oldCount = m_payloads.size();
    if (oldCount <= rows.size() && std::equal(m_payloads.cbegin(), m_payloads.cend(), rows.cbegin())) {
        if (oldCount == rows.size())
            return false;
        Q_EMIT payloadRowsAboutToBeInserted(int(oldCount), int(rows.size() - 1));
        m_payloads = rows;
        Q_EMIT payloadRowsInserted();
        return true;
    }
    QHash<qint64, qsizetype> newIndex;
    newIndex.reserve(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i)
        newIndex.insert(rows.at(i).id, i);

    QList<qsizetype> gone;
    QList<qsizetype> keptAt; // new indexes of the rows that stay, in old order
    for (qsizetype i = 0; i < m_payloads.size(); ++i) {
        const auto found = newIndex.constFind(m_payloads.at(i).id);
        if (found == newIndex.cend())
            gone.append(i);
        else
            keptAt.append(*found);
    }
    QList<qsizetype> added;
    qsizetype kept = 0;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (kept < keptAt.size() && keptAt.at(kept) == i)
            ++kept;
        else
            added.append(i);
    }
    // Rows that stay must keep their order.
    if (kept != keptAt.size() || runsOf(gone).size() > kMaxRuns || runsOf(added).size() > kMaxRuns) {
        resetPayloads(rows);
        return true;
    }
    removeRows(gone);
    for (const auto &[first, count] : runsOf(added)) {
        // Every row above `first` is in place now, so it is also the position.
        Q_EMIT payloadRowsAboutToBeInserted(int(first), int(first + count - 1));
        m_payloads.insert(first, count, PayloadSummary());
        std::copy(rows.cbegin() + first, rows.cbegin() + first + count, m_payloads.begin() + first);
        Q_EMIT payloadRowsInserted();
    }
    // Rows that stayed may have new content.
    QList<qsizetype> changed;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (!(m_payloads.at(i) == rows.at(i))) {
            m_payloads[i] = rows.at(i);
            changed.append(i);
        }
    }
    for (const auto &[first, count] : runsOf(changed))
        Q_EMIT payloadRowsChanged(int(first), int(first + count - 1));
    return true;
}

// The rows one batch of commits changed: content changes in place, then
// the rows that left, then the new ones at their place.
bool InspectorViewModel::mergePayloads(const PayloadListUpdate &update)
{
    bool changed = false;
    QSet<qint64> leaving(update.removedIds.cbegin(), update.removedIds.cend());
    QList<PayloadSummary> arriving = update.addedRows;
    for (const PayloadSummary &row : update.changedRows) {
        // Rows received at the same time may come in any order.
        const auto [from, to] = std::equal_range(
            m_payloads.cbegin(), m_payloads.cend(), row,
            [](const PayloadSummary &a, const PayloadSummary &b) { return a.receivedAt > b.receivedAt; });
        const auto found =
            std::find_if(from, to, [&row](const PayloadSummary &candidate) { return candidate.id == row.id; });
        if (found == to) {
            // Moved in the order (a new receive time): out, and in again.
            leaving.insert(row.id);
            arriving.append(row);
            continue;
        }
        const qsizetype at = found - m_payloads.cbegin();
        if (m_payloads.at(at) == row)
            continue;
        m_payloads[at] = row;
        Q_EMIT payloadRowsChanged(int(at), int(at));
        changed = true;
    }
    if (!leaving.isEmpty()) {
        QList<qsizetype> gone;
        for (qsizetype i = 0; i < m_payloads.size(); ++i) {
            if (leaving.contains(m_payloads.at(i).id))
                gone.append(i);
        }
        changed = removeRows(gone) || changed;
    }
    changed = insertRows(std::move(arriving)) || changed;
    return changed;
}

} // namespace velquist
