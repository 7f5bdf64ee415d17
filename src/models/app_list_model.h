// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"

#include <QAbstractListModel>
#include <QList>

#include <optional>

namespace velquist {

class AppState;
class WebSocketManager;

// The sidebar's rows: the apps of AppState, oldest first, filtered by a
// search text, each with the state of its relay connection. Follows the apps
// list and the relay client's connection states (all disconnected without
// one); a change that keeps the rows
// (same ids in the same order) updates them in place, so the selection stays.
class AppListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)

public:
    enum Role {
        AppIdRole = Qt::UserRole + 1, // qint64
        SlugRole, // QString
        AppTypeRole, // int (WebhookApp::AppType)
        TypeLabelRole, // "Incoming" or "Outgoing"
        IsListeningRole, // bool
        RelayDotRole, // int (RelayDot)
        RelayDotHelpRole, // the dot's help text
    };
    Q_ENUM(Role)

    // What the relay dot of a row shows.
    enum class RelayDot { connected, connecting, reconnecting, disconnected, listeningOff };
    Q_ENUM(RelayDot)

    AppListModel(AppState &state, const WebSocketManager *connections, QObject *parent = nullptr);

    QString searchText() const { return m_searchText; }
    // Used as typed: not trimmed.
    void setSearchText(const QString &text);

    // The apps shown: all of them for an empty search text, else those whose
    // name contains it, ignoring case; in the apps list's order.
    const QList<WebhookApp> &filteredApps() const { return m_rows; }
    static bool nameMatches(const QString &name, const QString &searchText);

    std::optional<int> rowOf(qint64 appId) const;
    const WebhookApp &app(int row) const { return m_rows.at(row); }
    RelayDot relayDot(const WebhookApp &app) const;
    static QString helpText(RelayDot dot);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void searchTextChanged();

private:
    void refresh();
    void connectionStatesChanged();

    AppState &m_state;
    const WebSocketManager *m_connections;
    QString m_searchText;
    QList<WebhookApp> m_rows;
};

} // namespace velquist
