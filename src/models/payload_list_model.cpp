// SPDX-License-Identifier: MIT
#include "models/payload_list_model.h"

#include "models/inspector_view_model.h"

namespace velquist {

PayloadListModel::PayloadListModel(InspectorViewModel &viewModel, QObject *parent)
    : QAbstractListModel(parent), m_viewModel(&viewModel)
{
    using VM = InspectorViewModel;
    // Each view model begin/end pair is forwarded as it arrives, so a capture inserts rows instead
    // of resetting the list.
    connect(&viewModel, &VM::payloadRowsAboutToBeInserted, this,
            [this](int first, int last) { beginInsertRows({}, first, last); });
    connect(&viewModel, &VM::payloadRowsInserted, this, [this] { endInsertRows(); });
    connect(&viewModel, &VM::payloadRowsAboutToBeRemoved, this,
            [this](int first, int last) { beginRemoveRows({}, first, last); });
    connect(&viewModel, &VM::payloadRowsRemoved, this, [this] { endRemoveRows(); });
    connect(&viewModel, &VM::payloadRowsChanged, this,
            [this](int first, int last) { Q_EMIT dataChanged(index(first), index(last)); });
    connect(&viewModel, &VM::payloadsAboutToBeReset, this, [this] { beginResetModel(); });
    connect(&viewModel, &VM::payloadsReset, this, [this] { endResetModel(); });
    // The rows live in the view model: when it goes, so do they.
    connect(&viewModel, &QObject::destroyed, this, [this] {
        beginResetModel();
        m_viewModel = nullptr;
        endResetModel();
    });
}

const QList<PayloadSummary> &PayloadListModel::rows() const
{
    // A function-local static, so the returned reference stays valid after the view model is gone.
    static const QList<PayloadSummary> none;
    return m_viewModel ? m_viewModel->payloads() : none;
}

int PayloadListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent has no children.
    return parent.isValid() ? 0 : int(rows().size());
}

QVariant PayloadListModel::data(const QModelIndex &index, int role) const
{
    // Invalid or child indexes return an empty QVariant before rows().at() is reached.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const PayloadSummary &row = rows().at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return row.bodyPreview;
    case SummaryRole:
        return QVariant::fromValue(row);
    case IdRole:
        return row.id;
    default:
        return {};
    }
}

QHash<int, QByteArray> PayloadListModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    // Adds "summary" and "payloadId" to the default role names, so QML delegates can use them.
    names.insert(SummaryRole, "summary");
    names.insert(IdRole, "payloadId");
    return names;
}

int PayloadListModel::rowOfId(qint64 id) const
{
    const QList<PayloadSummary> &all = rows();
    // A linear scan of every row, so the cost grows with the list; -1 is returned when no row
    // matches.
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (all.at(i).id == id)
            return int(i);
    }
    return -1;
}

} // namespace velquist
