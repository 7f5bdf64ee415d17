// SPDX-License-Identifier: MIT
#pragma once

#include "core/payload_summary.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace velquist {

class AppDatabase;
class RowObservation;
struct PayloadListUpdate;

// The payload list of one app at a time, as the list's item model: its
// payloads that pass the search text and event-type filter, newest first,
// and the event types its payloads carry. Both stay current through
// observations of the database, read off the GUI thread; updates are applied
// in the order they were delivered.
//
// The model keeps the ordered ids of the whole list and the contents of the
// rows near what the views show: a row asked for that isn't loaded yet shows
// empty until its contents arrive (dataChanged), read with its neighbours on
// the database's readers; rows far from what was shown last are let go. A
// new app's list starts empty at once; its first rows arrive with its first
// ids, the rest of the ids right after. After that a commit brings only the
// rows it changed, applied as row insertions, removals and changes.
class InspectorViewModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(QStringList availableEventTypes READ availableEventTypes NOTIFY availableEventTypesChanged)
    Q_PROPERTY(bool hasActiveFilters READ hasActiveFilters NOTIFY hasActiveFiltersChanged)

public:
    enum Role {
        SummaryRole = Qt::UserRole + 1, // PayloadSummary; invalid while the row isn't loaded
        IdRole, // qint64
    };

    // Rows whose contents are kept at most, and how many stay when the
    // model lets go of the ones used least recently.
    static constexpr qsizetype kMaxLoadedRows = 3000;
    static constexpr qsizetype kKeptLoadedRows = 2000;
    // Rows read around a row asked for, before and after it.
    static constexpr int kRowsReadBefore = 40;
    static constexpr int kRowsReadAfter = 120;

    // The database must outlive the model.
    explicit InspectorViewModel(AppDatabase &database, QObject *parent = nullptr);
    ~InspectorViewModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The list's ids in order.
    const QList<qint64> &payloadIds() const { return m_ids; }
    qint64 idAt(int row) const { return m_ids.at(row); }
    // -1 when no row has that id.
    int rowOfId(qint64 id) const;
    // The row's contents, or none while they aren't loaded; asks for them
    // then.
    const PayloadSummary *summaryAt(int row) const;
    // Rows whose contents are held now.
    qsizetype loadedRowCount() const { return m_loaded.size(); }
    // Whether row contents are being read.
    bool isLoadingRows() const { return !m_loading.isEmpty(); }

    const QString &searchText() const { return m_searchText; }
    const std::optional<QString> &filterEventType() const { return m_filterEventType; }
    const QStringList &availableEventTypes() const { return m_availableEventTypes; }
    std::optional<qint64> appId() const { return m_appId; }
    bool hasActiveFilters() const { return !m_searchText.isEmpty() || m_filterEventType.has_value(); }
    bool isObservingPayloads() const { return m_payloadObservation != nullptr; }
    // False while a list is still arriving (from a new app or filter).
    bool isPayloadListComplete() const { return m_payloadListComplete; }

    // A changed search text or event type reads the list again.
    void setSearchText(const QString &text);
    void setFilterEventType(const std::optional<QString> &eventType);

    // Points the model at an app. The same app again does nothing; another
    // one empties the list at once and replaces both observations, keeping
    // the search and the filter.
    void observe(qint64 appId);
    // Starts the payload observation again under the current filter; does
    // nothing before the first observe().
    void refreshPayloads();

Q_SIGNALS:
    // After each change of the list, once all its row steps are done.
    void payloadsChanged();
    // Rows that commits changed in place (a forward result arrived).
    void storedRowsChanged(const QList<qint64> &ids);
    void searchTextChanged();
    void filterEventTypeChanged();
    void availableEventTypesChanged();
    void appIdChanged();
    void hasActiveFiltersChanged();
    void payloadObservationChanged();
    void eventTypeObservationChanged();

private:
    struct Loaded
    {
        PayloadSummary row;
        quint64 used = 0;
    };

    void startPayloadObservation(qint64 appId);
    void startEventTypeObservation(qint64 appId);
    void applyPayloadUpdate(const PayloadListUpdate &update);
    void clearPayloads();
    void store(const PayloadSummary &row) const;
    void requestRow(int row) const;
    void loadRequested();
    QCoro::Task<> loadRows(QList<qint64> ids, quint64 generation, qsizetype nearRow);
    void letGoOfOldRows() const;
    void setAvailableEventTypes(const QStringList &types);
    void setAppId(std::optional<qint64> appId);

    AppDatabase &m_database;
    QList<qint64> m_ids;
    // Loaded rows by id; `used` orders them by last use.
    mutable QHash<qint64, Loaded> m_loaded;
    mutable quint64 m_useCounter = 0;
    // Rows asked for and not loaded yet, read together on the next turn of
    // the event loop.
    mutable QList<int> m_requested;
    mutable bool m_loadScheduled = false;
    // Ids whose read is on its way.
    mutable QSet<qint64> m_loading;
    // Changes with every new list (app or filter): reads of an earlier one
    // are dropped when they arrive.
    quint64 m_generation = 0;
    // Changes with every applied commit: a row read that started before one
    // keeps what the commit brought.
    quint64 m_mergeSerial = 0;
    QString m_searchText;
    std::optional<QString> m_filterEventType;
    QStringList m_availableEventTypes;
    std::optional<qint64> m_appId;
    bool m_payloadListComplete = true;
    std::unique_ptr<RowObservation> m_payloadObservation;
    std::unique_ptr<RowObservation> m_eventTypeObservation;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace velquist

Q_DECLARE_METATYPE(velquist::PayloadSummary)
