// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QWebSocketProtocol>
#include <QWebSocketServer>

#include <chrono>
#include <optional>

class QTcpSocket;
class QWebSocket;

namespace velquist::testing {

// One opening handshake as the relay saw it, accepted or refused.
struct RelayHandshake
{
    QByteArray target; // the request target as sent, e.g. "/ws?token=t&app_slug=shop"
    QString path; // "/ws"
    // The raw values of "token" and "app_slug" in the query, nothing decoded
    // (the client appends them unescaped); null when absent.
    QString token;
    QString appSlug;
    bool accepted = false;
    // On the steady clock, comparable with std::chrono::steady_clock::now().
    std::chrono::steady_clock::time_point at;
};

// One connection the relay accepted.
struct RelayConnection
{
    int handshakeIndex = -1; // into handshakes()
    QString appSlug; // from its handshake
    bool open = true;
    // The close code in the client's close frame; none when the client went
    // away without one (or has not closed yet).
    std::optional<int> clientCloseCode;
};

// The hosted relay's WebSocket endpoint on 127.0.0.1 with an ephemeral port.
// It records every handshake, accepts them (or refuses them with an HTTP
// status while the test says so) and sends the messages the test gives it to
// the client connected for an app slug. It lives on the thread that made it
// and needs that thread's event loop (QTRY_*, QSignalSpy::wait or the
// waitFor* calls below).
//
//     FakeRelay relay;
//     qputenv("VELQUIST_WS_BASE_URL", relay.baseURL().toUtf8());
//     manager.connect("shop");
//     QVERIFY(relay.waitForOpenConnections(1, "shop"));
//     relay.sendText("shop", envelope.encode());
class FakeRelay : public QObject
{
    Q_OBJECT

public:
    explicit FakeRelay(QObject *parent = nullptr);
    ~FakeRelay() override;

    quint16 port() const;
    // "ws://127.0.0.1:<port>", with no trailing slash.
    QString baseURL() const;

    // Answers every later handshake with `status` (and no upgrade).
    void refuseHandshakes(int status = 403);
    // Accepts every later handshake (the default).
    void acceptHandshakes();

    QList<RelayHandshake> handshakes() const { return m_handshakes; }
    int handshakeCount() const { return int(m_handshakes.size()); }
    QList<RelayConnection> connections() const;
    // Open connections for `appSlug`, or for all slugs when it is null.
    int openConnectionCount(const QString &appSlug = QString()) const;

    // Run the event loop until the condition holds or `timeout` passes.
    bool waitForHandshakes(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool waitForOpenConnections(int count, const QString &appSlug = QString(),
                                std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Until `count` connections in all have been accepted (open or closed since).
    bool waitForConnections(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Until `count` accepted connections in all have closed.
    bool waitForClosedConnections(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Send on the newest open connection for `appSlug`; false when none is open.
    bool sendText(const QString &appSlug, const QString &text);
    bool sendBinary(const QString &appSlug, const QByteArray &bytes);

    // Closes every open connection with a close frame carrying `code`.
    void closeConnections(QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeGoingAway);
    // Drops every open connection at the TCP level, with no close frame.
    void dropConnections();

Q_SIGNALS:
    void handshakeReceived(int index);
    void connectionOpened(int index);
    void connectionClosed(int index);

private:
    struct Peer
    {
        RelayConnection info;
        QPointer<QWebSocket> socket;
        bool sawCloseFrame = false;
        bool closedByRelay = false;
    };

    void acceptTcp();
    void readHandshake(QTcpSocket *socket);
    void adoptWebSocket();
    QWebSocket *newestOpen(const QString &appSlug) const;

    QTcpServer m_tcp;
    QWebSocketServer m_upgrader;
    std::optional<int> m_refusalStatus;
    QList<RelayHandshake> m_handshakes;
    QList<int> m_upgradeQueue; // handshake indexes handed to m_upgrader, in order
    QList<Peer> m_peers;
};

} // namespace velquist::testing
