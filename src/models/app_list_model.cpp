// SPDX-License-Identifier: MIT
#include "models/app_list_model.h"

#include "capture/web_socket_manager.h"
#include "shell/app_state.h"

namespace velquist {

// Starts with every app, since the search text is empty; without a WebSocketManager no connection
// signal is followed and every listening row shows disconnected.
AppListModel::AppListModel(AppState &state, const WebSocketManager *connections, QObject *parent)
    : QAbstractListModel(parent), m_state(state), m_connections(connections)
{
    m_rows = m_state.apps();
    connect(&m_state, &AppState::appsChanged, this, &AppListModel::refresh);
    if (m_connections) {
        connect(m_connections, &WebSocketManager::connectionStatesChanged, this,
                &AppListModel::connectionStatesChanged);
    }
}

void AppListModel::setSearchText(const QString &text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    // Rows are rebuilt before the signal, so its listeners see the filtered list.
    refresh();
    Q_EMIT searchTextChanged();
}

bool AppListModel::nameMatches(const QString &name, const QString &searchText)
{
    if (searchText.isEmpty())
        return true;
    // Composed and decomposed spellings of the same letters match.
    return name.normalized(QString::NormalizationForm_C)
        .contains(searchText.normalized(QString::NormalizationForm_C), Qt::CaseInsensitive);
}

// Linear search over the filtered rows; none when the app is filtered out or unknown, and an app
// without an id never matches.
std::optional<int> AppListModel::rowOf(qint64 appId) const
{
    for (int row = 0; row < m_rows.size(); ++row) {
        if (m_rows.at(row).id == appId)
            return row;
    }
    return std::nullopt;
}

AppListModel::RelayDot AppListModel::relayDot(const WebhookApp &app) const
{
    // A listening-off app shows that state whatever its relay connection reports.
    if (!app.isListening)
        return RelayDot::listeningOff;
    if (!m_connections)
        return RelayDot::disconnected;
    switch (m_connections->connectionState(app.slug)) {
    case WebSocketManager::ConnectionState::connected:
        return RelayDot::connected;
    case WebSocketManager::ConnectionState::connecting:
        return RelayDot::connecting;
    case WebSocketManager::ConnectionState::reconnecting:
        return RelayDot::reconnecting;
    case WebSocketManager::ConnectionState::disconnected:
        break;
    }
    // Reached for disconnected and for any value outside the enum.
    return RelayDot::disconnected;
}

// Shown as written, not translated.
QString AppListModel::helpText(RelayDot dot)
{
    switch (dot) {
    case RelayDot::connected:
        return QStringLiteral("Connected");
    case RelayDot::connecting:
        return QStringLiteral("Connecting...");
    case RelayDot::reconnecting:
        return QStringLiteral("Reconnecting...");
    case RelayDot::disconnected:
        return QStringLiteral("Disconnected");
    case RelayDot::listeningOff:
        return QStringLiteral("Listening off");
    }
    // Only for a value outside the enum.
    return {};
}

int AppListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invalid root has children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant AppListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const WebhookApp &app = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return app.name;
    case AppIdRole:
        // An app without an id gives an invalid variant.
        return app.id ? QVariant(*app.id) : QVariant();
    case SlugRole:
        return app.slug;
    case AppTypeRole:
        return int(app.appType);
    case TypeLabelRole:
        // Unlike the dot's help text, the type label goes through tr().
        return app.appType == WebhookApp::AppType::incoming ? tr("Incoming") : tr("Outgoing");
    case IsListeningRole:
        return app.isListening;
    case RelayDotRole:
        // The dot is worked out on each read, so connectionStatesChanged only has to announce it.
        return int(relayDot(app));
    case RelayDotHelpRole:
        return helpText(relayDot(app));
    default:
        return {};
    }
}

QHash<int, QByteArray> AppListModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(AppIdRole, "appId");
    names.insert(SlugRole, "slug");
    names.insert(AppTypeRole, "appType");
    names.insert(TypeLabelRole, "typeLabel");
    names.insert(IsListeningRole, "isListening");
    names.insert(RelayDotRole, "relayDot");
    names.insert(RelayDotHelpRole, "relayDotHelp");
    return names;
}

void AppListModel::refresh()
{
    QList<WebhookApp> rows;
    for (const WebhookApp &app : m_state.apps()) {
        if (nameMatches(app.name, m_searchText))
            rows.append(app);
    }

    // Same ids in the same order keep the rows and update changed ones in place; anything else
    // resets the model. Example: ids [1,2,3] filtered to [1,3] resets; renaming app 2 with ids
    // unchanged emits dataChanged for row 1 only.
    bool sameIds = rows.size() == m_rows.size();
    for (qsizetype i = 0; sameIds && i < rows.size(); ++i)
        sameIds = rows.at(i).id == m_rows.at(i).id;
    if (!sameIds) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
        return;
    }
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows.at(i) == m_rows.at(i))
            continue;
        m_rows[i] = rows.at(i);
        const QModelIndex changed = index(int(i));
        // No roles given, so every role of the row counts as changed.
        Q_EMIT dataChanged(changed, changed);
    }
}

void AppListModel::connectionStatesChanged()
{
    // No rows, no signal: index(-1) would not be valid.
    if (m_rows.isEmpty())
        return;
    // Every row, limited to the two roles that depend on the connection state.
    Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1), {RelayDotRole, RelayDotHelpRole});
}

} // namespace velquist
