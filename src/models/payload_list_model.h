// SPDX-License-Identifier: MIT
#pragma once

#include "storage/payload_list_queries.h"

#include <QAbstractListModel>
#include <QPointer>

namespace velquist {

class InspectorViewModel;

// The view model's payloads as list rows, read from the view model and
// changed step by step as it changes them, so a capture at the top inserts
// one row instead of resetting a long list.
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

    const PayloadSummary &summary(int row) const { return rows().at(row); }
    // -1 when no row has that id.
    int rowOfId(qint64 id) const;

private:
    const QList<PayloadSummary> &rows() const;

    QPointer<InspectorViewModel> m_viewModel;
};

} // namespace velquist

Q_DECLARE_METATYPE(velquist::PayloadSummary)
