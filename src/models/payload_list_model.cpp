// SPDX-License-Identifier: MIT
#include "models/payload_list_model.h"

#include "models/inspector_view_model.h"

namespace velquist {

PayloadListModel::PayloadListModel(InspectorViewModel &viewModel, QObject *parent)
    : QAbstractListModel(parent), m_viewModel(&viewModel), m_rows(viewModel.payloads())
{
    connect(&viewModel, &InspectorViewModel::payloadsChanged, this, [this] {
        if (m_viewModel)
            apply(m_viewModel->payloads());
    });
}

int PayloadListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant PayloadListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const PayloadSummary &row = m_rows.at(index.row());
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
    names.insert(SummaryRole, "summary");
    names.insert(IdRole, "payloadId");
    return names;
}

int PayloadListModel::rowOfId(qint64 id) const
{
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).id == id)
            return int(i);
    }
    return -1;
}

void PayloadListModel::apply(const QList<PayloadSummary> &rows)
{
    // Rows keep their identity by id: match the unchanged start and end,
    // replace the middle.
    const qsizetype oldCount = m_rows.size();
    const qsizetype newCount = rows.size();
    qsizetype head = 0;
    while (head < oldCount && head < newCount && m_rows.at(head).id == rows.at(head).id)
        ++head;
    qsizetype tail = 0;
    while (tail < oldCount - head && tail < newCount - head
           && m_rows.at(oldCount - 1 - tail).id == rows.at(newCount - 1 - tail).id)
        ++tail;

    if (oldCount - head - tail > 0) {
        beginRemoveRows({}, int(head), int(oldCount - tail - 1));
        m_rows.remove(head, oldCount - head - tail);
        endRemoveRows();
    }
    if (newCount - head - tail > 0) {
        beginInsertRows({}, int(head), int(newCount - tail - 1));
        m_rows.insert(head, newCount - head - tail, PayloadSummary());
        for (qsizetype i = head; i < newCount - tail; ++i)
            m_rows[i] = rows.at(i);
        endInsertRows();
    }
    // The matched ends: report rows whose content changed (a forward result).
    for (qsizetype i = 0; i < newCount; ++i) {
        if (i >= head && i < newCount - tail)
            continue;
        if (!(m_rows.at(i) == rows.at(i))) {
            m_rows[i] = rows.at(i);
            const QModelIndex changed = index(int(i));
            Q_EMIT dataChanged(changed, changed);
        }
    }
}

} // namespace velquist
