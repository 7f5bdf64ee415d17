// SPDX-License-Identifier: MIT
#pragma once

#include "storage/payload_list_queries.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>

namespace velquist {

class AppDatabase;
class ObservationHandle;

// The payload list's data for one app at a time: its payloads that pass the
// search text and event-type filter, newest first, and the event types its
// payloads carry. Both stay current through observations of the database;
// values are applied on the GUI thread in the order they were delivered, and
// an equal value is stored without notification.
//
// The list rows are summaries (PayloadSummary); whoever needs a whole row
// reads it by id (AppDatabase::payload).
class InspectorViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(QStringList availableEventTypes READ availableEventTypes NOTIFY availableEventTypesChanged)
    Q_PROPERTY(bool hasActiveFilters READ hasActiveFilters NOTIFY hasActiveFiltersChanged)

public:
    explicit InspectorViewModel(QObject *parent = nullptr);
    ~InspectorViewModel() override;

    const QList<PayloadSummary> &payloads() const { return m_payloads; }
    const QString &searchText() const { return m_searchText; }
    const std::optional<QString> &filterEventType() const { return m_filterEventType; }
    const QStringList &availableEventTypes() const { return m_availableEventTypes; }
    std::optional<qint64> appId() const { return m_appId; }
    bool hasActiveFilters() const { return !m_searchText.isEmpty() || m_filterEventType.has_value(); }
    bool isObservingPayloads() const { return m_payloadObservation != nullptr; }

    void setSearchText(const QString &text);
    void setFilterEventType(const std::optional<QString> &eventType);

    // Points the model at an app. The same app again does nothing; another
    // one replaces both observations, keeping the search and the filter.
    void observe(qint64 appId, AppDatabase &database);
    // Starts the payload observation again under the current filter; does
    // nothing before the first observe().
    void refreshPayloads(AppDatabase &database);

Q_SIGNALS:
    void payloadsChanged();
    void searchTextChanged();
    void filterEventTypeChanged();
    void availableEventTypesChanged();
    void appIdChanged();
    void hasActiveFiltersChanged();
    void payloadObservationChanged();
    void eventTypeObservationChanged();

private:
    void startPayloadObservation(qint64 appId, AppDatabase &database);
    void startEventTypeObservation(qint64 appId, AppDatabase &database);
    template<typename Result, typename Setter>
    static auto currentValueHandler(InspectorViewModel *model, quint64 InspectorViewModel::*current, quint64 generation,
                                    Setter setter);
    void setPayloads(const QList<PayloadSummary> &payloads);
    void setAvailableEventTypes(const QStringList &types);
    void setAppId(std::optional<qint64> appId);

    QList<PayloadSummary> m_payloads;
    QString m_searchText;
    std::optional<QString> m_filterEventType;
    QStringList m_availableEventTypes;
    std::optional<qint64> m_appId;
    // Each start counts up, so a value of a replaced observation that was
    // already queued is dropped rather than shown over its successor's.
    quint64 m_payloadGeneration = 0;
    quint64 m_eventTypeGeneration = 0;
    // What the payload fetches of the observed app remember between them;
    // kept across refreshes, replaced with the app.
    struct FetchMemory;
    std::shared_ptr<FetchMemory> m_fetchMemory;
    std::unique_ptr<ObservationHandle> m_payloadObservation;
    std::unique_ptr<ObservationHandle> m_eventTypeObservation;
};

} // namespace velquist
