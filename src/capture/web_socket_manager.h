// SPDX-License-Identifier: MIT
#pragma once

#include "capture/http_request_parser.h"
#include "core/header_json.h"

#include <QDeadlineTimer>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QWebSocket>

#include <chrono>

class QTimer;

namespace velquist {

class AppDatabase;
class PayloadIngester;
class RelayAccount;

// Keeps one WebSocket to the hosted relay per app slug that the shell asks
// for, hands every relay message to the ingester and reconnects a failed
// socket after a delay that doubles up to 30 s. Listens only: it sends
// nothing on the socket. Lives on the GUI thread; every state field is an
// observable property, notified on change only.
//
// A slug is connected once the relay has answered the upgrade. An upgrade
// left unanswered for `handshakeTimeout`, and a message over
// `maxMessageSize`, fail the socket like any receive error, so the usual
// back-off and reconnect follow.
//
// The relay URL holds the account's token, so it is never logged.
class WebSocketManager : public QObject
{
    Q_OBJECT

public:
    enum class ConnectionState { disconnected, connecting, connected, reconnecting };
    Q_ENUM(ConnectionState)

    using ConnectionStates = QMap<QString, ConnectionState>;
    using Tasks = QMap<QString, QWebSocket *>;
    using ReconnectDelays = QMap<QString, double>; // seconds
    using AttemptTimes = QMap<QString, QDeadlineTimer>;

private:
    Q_PROPERTY(velquist::WebSocketManager::ConnectionStates connectionStates READ connectionStates NOTIFY
                   connectionStatesChanged)
    Q_PROPERTY(velquist::WebSocketManager::Tasks tasks READ tasks NOTIFY tasksChanged)
    Q_PROPERTY(
        velquist::WebSocketManager::ReconnectDelays reconnectDelays READ reconnectDelays NOTIFY reconnectDelaysChanged)
    Q_PROPERTY(velquist::WebSocketManager::AttemptTimes nextAllowedAttempt READ nextAllowedAttempt NOTIFY
                   nextAllowedAttemptChanged)
    Q_PROPERTY(
        QSet<QString> intentionallyDisconnected READ intentionallyDisconnected NOTIFY intentionallyDisconnectedChanged)

public:
    static constexpr double kMaxReconnectDelay = 30.0;

    // The largest relay message taken. An envelope carries one request the
    // relay received; with the local listener's bound on a whole request,
    // JSON escaping makes it at most six times as long ("\u0001" for each
    // control character; "<", ">" and "&" too from encoders that escape
    // HTML), plus the envelope's keys and receive time.
    static constexpr qint64 kMaxMessageSize = 6 * qint64(HTTPRequestCollector::maxRequestSize) + 64 * 1024;

    struct Options
    {
        // The real length of one second of back-off. Tests shorten it; every
        // delay and window scales with it, the stored delays stay in seconds.
        std::chrono::milliseconds backoffSecond = std::chrono::seconds(1);
        // How long the relay may take to answer the upgrade, from the start
        // of the attempt (name lookup, TCP and TLS included).
        std::chrono::milliseconds handshakeTimeout = std::chrono::seconds(30);
        // Frames and messages above this many bytes fail the socket.
        qint64 maxMessageSize = kMaxMessageSize;
    };

    // `database`, `relayAccount` and `ingester` must outlive the manager.
    WebSocketManager(AppDatabase &database, RelayAccount &relayAccount, PayloadIngester &ingester,
                     QObject *parent = nullptr);
    WebSocketManager(AppDatabase &database, RelayAccount &relayAccount, PayloadIngester &ingester, Options options,
                     QObject *parent = nullptr);
    ~WebSocketManager() override;

    // A slug without an entry counts as disconnected.
    const ConnectionStates &connectionStates() const { return m_connectionStates; }
    ConnectionState connectionState(const QString &slug) const
    {
        return m_connectionStates.value(slug, ConnectionState::disconnected);
    }
    // The current socket of each slug; a failed one stays until it is
    // replaced or removed.
    Tasks tasks() const;
    // The delay to wait after the slug's next failure.
    const ReconnectDelays &reconnectDelays() const { return m_reconnectDelays; }
    // Until when connect() opens nothing for the slug (monotonic clock).
    const AttemptTimes &nextAllowedAttempt() const { return m_nextAllowedAttempt; }
    // Slugs closed by disconnect(), never reconnected automatically.
    const QSet<QString> &intentionallyDisconnected() const { return m_intentionallyDisconnected; }

    // Opens the slug's socket unless it is open or opening or the slug is in
    // its back-off window (then the call is dropped, not postponed). Without
    // a token, or with a relay URL that doesn't parse, the slug stays
    // disconnected. Always takes the slug out of intentionallyDisconnected.
    void connect(const QString &slug);
    // Closes the slug's socket with code 1000 and forgets its back-off.
    void disconnect(const QString &slug);
    // disconnect() for every slug that has a socket now.
    void disconnectAll();
    // Sockets closed normally whose close handshake has not ended yet (each
    // ends at the latest after a grace period, aborted).
    int closingSocketCount() const { return m_closingSockets; }

    // The relay URL of a slug: base + "/ws?token=" + token + "&app_slug=" +
    // slug, nothing escaped.
    static QString relayURLText(const QString &base, const QString &token, const QString &slug);

Q_SIGNALS:
    void connectionStatesChanged();
    void tasksChanged();
    void reconnectDelaysChanged();
    void nextAllowedAttemptChanged();
    void intentionallyDisconnectedChanged();
    // The last closing socket has ended (closingSocketCount() is 0).
    void closingSocketsEnded();

private:
    struct Task
    {
        QWebSocket *socket = nullptr;
        quint64 generation = 0;
        bool receiving = true; // false once its receive loop has ended
        QTimer *handshakeLimit = nullptr; // a child of the socket
    };

    void watch(QWebSocket *socket, const QString &slug, quint64 generation);
    // The slug's live task of that generation, or null for results of sockets
    // that were closed, replaced or have failed already.
    Task *liveTask(const QString &slug, quint64 generation);
    // Decodes one relay message and starts its ingest; undecodable text is
    // dropped without a trace. The envelope's own slug picks the app.
    void handleMessage(const QByteArray &utf8);
    void handleTextMessage(const QString &slug, quint64 generation, const QString &text);
    void handleBinaryMessage(const QString &slug, quint64 generation, const QByteArray &bytes);
    void messageArrived(const QString &slug);
    void handleUpgrade(const QString &slug, quint64 generation);
    void handleHandshakeTimeout(const QString &slug, quint64 generation);
    void handleReceiveError(const QString &slug, quint64 generation);
    void handleDisconnect(const QString &slug);
    void scheduleReconnect(const QString &slug, QDeadlineTimer due);
    void reconnectIfStillWanted(const QString &slug);

    void setState(const QString &slug, ConnectionState state);
    void setReconnectDelay(const QString &slug, double delay);
    void removeReconnectDelay(const QString &slug);
    void setNextAllowedAttempt(const QString &slug, QDeadlineTimer when);
    void removeNextAllowedAttempt(const QString &slug);
    // Takes the slug's socket out of tasks; a graceful close sends code 1000.
    void removeTask(const QString &slug, bool closeNormally);
    void retire(QWebSocket *socket, bool closeNormally);
    std::chrono::milliseconds backoff(double seconds) const;

    AppDatabase &m_database;
    RelayAccount &m_relayAccount;
    PayloadIngester &m_ingester;
    Options m_options;

    int m_closingSockets = 0;
    ConnectionStates m_connectionStates;
    QMap<QString, Task> m_tasks;
    ReconnectDelays m_reconnectDelays;
    AttemptTimes m_nextAllowedAttempt;
    QSet<QString> m_intentionallyDisconnected;
    quint64 m_lastGeneration = 0;
};

} // namespace velquist
