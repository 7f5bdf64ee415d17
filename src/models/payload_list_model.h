// SPDX-License-Identifier: MIT
#pragma once

#include "storage/payload_list_queries.h"

#include <QAbstractListModel>
#include <QPointer>

namespace velquist {

class InspectorViewModel;

// The view model's payloads as list rows. A new result is applied as the
// smallest change that turns the old rows into the new ones (rows removed
// and inserted in the changed middle, data changes at both ends), so a
// capture at the top inserts one row instead of resetting a long list.
class PayloadListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        SummaryRole = Qt::UserRole + 1, // PayloadSummary
        IdRole, // qint64
    };

    explicit PayloadListModel(InspectorViewModel &viewModel, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    const PayloadSummary &summary(int row) const { return m_rows.at(row); }
    // -1 when no row has that id.
    int rowOfId(qint64 id) const;

private:
    void apply(const QList<PayloadSummary> &rows);

    QPointer<InspectorViewModel> m_viewModel;
    QList<PayloadSummary> m_rows;
};

} // namespace velquist

Q_DECLARE_METATYPE(velquist::PayloadSummary)
