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
class RowObservation;
struct PayloadListUpdate;

// The payload list's data for one app at a time: its payloads that pass the
// search text and event-type filter, newest first, and the event types its
// payloads carry. Both stay current through observations of the database;
// values are applied on the GUI thread in the order they were delivered, and
// an equal value is stored without notification.
//
// The list rows are summaries (PayloadSummary); whoever needs a whole row
// reads it by id (AppDatabase::payload). Reads run off the GUI thread: a new
// app's list arrives newest rows first, in pieces, and after that a commit
// only brings the rows it changed, applied as row insertions, removals and
// changes (the payloadRows... signals, in item-model order), followed by one
// payloadsChanged.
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
    // False while a new app's list is still arriving in pieces.
    bool isPayloadListComplete() const { return m_payloadListComplete; }

    void setSearchText(const QString &text);
    void setFilterEventType(const std::optional<QString> &eventType);

    // Points the model at an app. The same app again does nothing; another
    // one replaces both observations, keeping the search and the filter.
    void observe(qint64 appId, AppDatabase &database);
    // Starts the payload observation again under the current filter; does
    // nothing before the first observe().
    void refreshPayloads(AppDatabase &database);

Q_SIGNALS:
    // Steps of a change of payloads(), for a list model that mirrors it.
    void payloadRowsAboutToBeInserted(int first, int last);
    void payloadRowsInserted();
    void payloadRowsAboutToBeRemoved(int first, int last);
    void payloadRowsRemoved();
    void payloadRowsChanged(int first, int last);
    void payloadsAboutToBeReset();
    void payloadsReset();
    // After each change of payloads(), once all its steps are done.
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
    void applyPayloadUpdate(const PayloadListUpdate &update);
    bool replacePayloads(const QList<PayloadSummary> &rows);
    bool mergePayloads(const PayloadListUpdate &update);
    void resetPayloads(const QList<PayloadSummary> &rows);
    bool removeRows(const QList<qsizetype> &ascendingRows);
    bool insertRows(QList<PayloadSummary> rows);
    void setAvailableEventTypes(const QStringList &types);
    void setAppId(std::optional<qint64> appId);

    QList<PayloadSummary> m_payloads;
    QString m_searchText;
    std::optional<QString> m_filterEventType;
    QStringList m_availableEventTypes;
    std::optional<qint64> m_appId;
    bool m_payloadListComplete = true;
    bool m_newAppList = false; // the next payload observation is a new app's
    std::unique_ptr<RowObservation> m_payloadObservation;
    std::unique_ptr<RowObservation> m_eventTypeObservation;
};

} // namespace velquist
