// SPDX-License-Identifier: MIT
#include "models/inspector_view_model.h"

#include "core/console_line.h"
#include "storage/app_database.h"
#include "storage/value_observation.h"

#include <QMetaObject>
#include <QPointer>

#include <mutex>

namespace velquist {

namespace {

// A payload fetch skips the full read while the probe shows that nothing the
// list can show has changed (commits for other apps, for instance).
struct ProbeMemory
{
    std::mutex mutex;
    std::optional<PayloadListProbe> last;
    QList<qint64> pendingIds;
    QHash<qint64, PayloadSummary> known; // the last fetch's rows
};

} // namespace

// A payload fetch skips the full read while the probe shows that nothing the
// list can show has changed, and reuses the rows it already decoded.
struct InspectorViewModel::FetchMemory : ProbeMemory
{
    QHash<qint64, PayloadSummary> known; // the last fetch's rows
};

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

void InspectorViewModel::setPayloads(const QList<PayloadSummary> &payloads)
{
    if (m_payloads == payloads)
        return;
    m_payloads = payloads;
    Q_EMIT payloadsChanged();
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
    m_fetchMemory.reset();
    setAppId(appId);
    if (m_payloadObservation)
        m_payloadObservation->cancel();
    if (m_eventTypeObservation)
        m_eventTypeObservation->cancel();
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

// A delivered value is applied once the current GUI-thread work has ended, in
// delivery order, and only while its observation is still the current one.
template<typename Result, typename Setter>
auto InspectorViewModel::currentValueHandler(InspectorViewModel *model, quint64 InspectorViewModel::*current,
                                             quint64 generation, Setter setter)
{
    QPointer<InspectorViewModel> self(model);
    return [self, current, generation, setter](const Result &value) {
        if (!value || !self)
            return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, current, generation, setter, delivered = *value] {
                if (self && self.data()->*current == generation)
                    (self.data()->*setter)(delivered);
            },
            Qt::QueuedConnection);
    };
}

void InspectorViewModel::startPayloadObservation(qint64 appId, AppDatabase &database)
{
    const PayloadFilter filter{m_searchText, m_filterEventType};
    const quint64 generation = ++m_payloadGeneration;
    // The previous observation is cancelled, so no fetch uses the memory now.
    if (!m_fetchMemory || m_appId != appId)
        m_fetchMemory = std::make_shared<FetchMemory>();
    m_fetchMemory->last.reset(); // the filter may have changed
    auto memory = m_fetchMemory;
    using Result = std::optional<QList<PayloadSummary>>;
    std::function<Result(Connection &)> fetch = [appId, filter, memory](Connection &db) -> Result {
        // Probe and rows come from one read transaction, so they agree.
        // One fetch runs at a time per observation, so the memory is only
        // guarded for the hand-over between pool threads.
        std::lock_guard lock(memory->mutex);
        if (memory->last && *memory->last == queries::payloadListProbe(db, appId, memory->pendingIds))
            return std::nullopt;
        QList<PayloadSummary> rows = queries::payloadSummaries(db, appId, filter, &memory->known);
        memory->known.clear();
        memory->known.reserve(rows.size());
        for (const PayloadSummary &row : rows)
            memory->known.insert(row.id, row);
        memory->pendingIds = queries::pendingForwardIds(rows);
        memory->last = queries::payloadListProbe(db, appId, memory->pendingIds);
        return rows;
    };
    auto onValue = currentValueHandler<Result>(this, &InspectorViewModel::m_payloadGeneration, generation,
                                               &InspectorViewModel::setPayloads);
    auto onError = [](const DatabaseError &error) {
        writeConsoleLine(QStringLiteral("Payload observation error: ") + error.description());
    };
    // The payload list of a large app takes long to read: its first value
    // arrives like every later one, from a worker.
    m_payloadObservation = observeValue<Result>(database.writer(), {QStringLiteral("payload")}, this, std::move(fetch),
                                                std::move(onValue), std::move(onError), FirstFetch::onWorkers);
    Q_EMIT payloadObservationChanged();
}

void InspectorViewModel::startEventTypeObservation(qint64 appId, AppDatabase &database)
{
    const quint64 generation = ++m_eventTypeGeneration;
    // Event types change only when rows come or go.
    auto memory = std::make_shared<ProbeMemory>();
    using Result = std::optional<QStringList>;
    std::function<Result(Connection &)> fetch = [appId, memory](Connection &db) -> Result {
        std::lock_guard lock(memory->mutex);
        const PayloadListProbe probe = queries::payloadListProbe(db, appId, {});
        if (memory->last == probe)
            return std::nullopt;
        memory->last = probe;
        return queries::eventTypes(db, appId);
    };
    auto onValue = currentValueHandler<Result>(this, &InspectorViewModel::m_eventTypeGeneration, generation,
                                               &InspectorViewModel::setAvailableEventTypes);
    auto onError = [](const DatabaseError &error) {
        writeConsoleLine(QStringLiteral("Event type observation error: ") + error.description());
    };
    m_eventTypeObservation = observeValue<Result>(database.writer(), {QStringLiteral("payload")}, this,
                                                  std::move(fetch), std::move(onValue), std::move(onError));
    Q_EMIT eventTypeObservationChanged();
}

} // namespace velquist
