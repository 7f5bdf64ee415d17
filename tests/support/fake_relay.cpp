// SPDX-License-Identifier: MIT
#include "fake_relay.h"

#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>

namespace velquist::testing {

namespace {

// This caps how much of an unfinished handshake is peeked: 64 KiB.
constexpr qsizetype kMaxHandshakeBytes = 64 * 1024;

// The raw value of `key` in a query of "k=v" pairs joined by "&".
QString rawQueryValue(const QByteArray &query, const QByteArray &key)
{
    // The first pair whose key matches exactly wins, and pairs with no '=' are skipped. For
    // "token=t&app_slug=shop" with key "app_slug" the result is "shop", while "app_slugx=1" never
    // matches.
    for (const QByteArray &pair : query.split('&')) {
        const qsizetype equals = pair.indexOf('=');
        if (equals >= 0 && pair.left(equals) == key)
            return QString::fromUtf8(pair.mid(equals + 1));
    }
    return QString();
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    // Any status not listed still goes out with its own number, only with this phrase.
    default:
        return "Refused";
    }
}

} // namespace

// A plain TCP server takes connections first, so each handshake can be recorded or refused before
// the WebSocket upgrader sees it. Port 0 asks for an ephemeral port.
FakeRelay::FakeRelay(QObject *parent)
    : QObject(parent), m_upgrader(QStringLiteral("FakeRelay"), QWebSocketServer::NonSecureMode)
{
    QObject::connect(&m_tcp, &QTcpServer::newConnection, this, &FakeRelay::acceptTcp);
    QObject::connect(&m_upgrader, &QWebSocketServer::newConnection, this, &FakeRelay::adoptWebSocket);
    const bool listening = m_tcp.listen(QHostAddress::LocalHost, 0);
    Q_ASSERT(listening);
    Q_UNUSED(listening);
}

FakeRelay::~FakeRelay()
{
    // The relay is disconnected from each socket before the abort, so the disconnected handlers do
    // not touch m_peers during destruction. QPointer skips sockets that were already deleted.
    for (Peer &peer : m_peers) {
        if (peer.socket) {
            peer.socket->disconnect(this);
            peer.socket->abort();
            delete peer.socket;
        }
    }
}

quint16 FakeRelay::port() const
{
    return m_tcp.serverPort();
}

QString FakeRelay::baseURL() const
{
    return QStringLiteral("ws://127.0.0.1:%1").arg(port());
}

void FakeRelay::refuseHandshakes(int status)
{
    m_refusalStatus = status;
}

void FakeRelay::acceptHandshakes()
{
    m_refusalStatus.reset();
}

QList<RelayConnection> FakeRelay::connections() const
{
    QList<RelayConnection> out;
    for (const Peer &peer : m_peers)
        out.append(peer.info);
    return out;
}

int FakeRelay::openConnectionCount(const QString &appSlug) const
{
    int count = 0;
    for (const Peer &peer : m_peers) {
        // A null slug counts every open connection, whereas an empty but non-null slug matches
        // only connections whose slug equals it.
        if (peer.info.open && (appSlug.isNull() || peer.info.appSlug == appSlug))
            ++count;
    }
    return count;
}

bool FakeRelay::waitForHandshakes(int count, std::chrono::milliseconds timeout)
{
    return QTest::qWaitFor([&] { return handshakeCount() >= count; }, int(timeout.count()));
}

bool FakeRelay::waitForOpenConnections(int count, const QString &appSlug, std::chrono::milliseconds timeout)
{
    return QTest::qWaitFor([&] { return openConnectionCount(appSlug) >= count; }, int(timeout.count()));
}

bool FakeRelay::waitForConnections(int count, std::chrono::milliseconds timeout)
{
    return QTest::qWaitFor([&] { return m_peers.size() >= count; }, int(timeout.count()));
}

bool FakeRelay::waitForClosedConnections(int count, std::chrono::milliseconds timeout)
{
    const auto closed = [this] {
        return std::count_if(m_peers.cbegin(), m_peers.cend(), [](const Peer &peer) { return !peer.info.open; });
    };
    return QTest::qWaitFor([&] { return closed() >= count; }, int(timeout.count()));
}

QWebSocket *FakeRelay::newestOpen(const QString &appSlug) const
{
    // It scans from the back, so the most recently accepted open connection for the slug wins.
    for (auto it = m_peers.crbegin(); it != m_peers.crend(); ++it) {
        if (it->info.open && it->info.appSlug == appSlug && it->socket)
            return it->socket;
    }
    return nullptr;
}

bool FakeRelay::sendText(const QString &appSlug, const QString &text)
{
    QWebSocket *socket = newestOpen(appSlug);
    return socket && socket->sendTextMessage(text) >= 0;
}

bool FakeRelay::sendBinary(const QString &appSlug, const QByteArray &bytes)
{
    QWebSocket *socket = newestOpen(appSlug);
    return socket && socket->sendBinaryMessage(bytes) >= 0;
}

void FakeRelay::closeConnections(QWebSocketProtocol::CloseCode code)
{
    for (Peer &peer : m_peers) {
        if (peer.info.open && peer.socket) {
            // The flag is set before close so the aboutToClose handler does not mistake the
            // relay's own close for a client close frame.
            peer.closedByRelay = true;
            peer.socket->close(code);
        }
    }
}

void FakeRelay::dropConnections()
{
    for (const Peer &peer : std::as_const(m_peers)) {
        // Aborting sends no close frame.
        if (peer.info.open && peer.socket)
            peer.socket->abort();
    }
}

void FakeRelay::acceptTcp()
{
    while (QTcpSocket *socket = m_tcp.nextPendingConnection()) {
        // The lambda captures the socket so that each readyRead re-peeks that connection until the
        // header is complete.
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readHandshake(socket); });
        // Refused sockets and sockets that never finish a handshake free themselves on disconnect.
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Bytes that arrived before the connect would otherwise raise no readyRead, so they are
        // checked at once.
        if (socket->bytesAvailable() > 0)
            readHandshake(socket);
    }
}

void FakeRelay::readHandshake(QTcpSocket *socket)
{
    // Peek only: an accepted handshake is read again by the upgrader.
    const QByteArray head = socket->peek(kMaxHandshakeBytes);
    const qsizetype end = head.indexOf("\r\n\r\n");
    // While no blank line has ended the header, it waits for more data. A header with no blank
    // line within 64 KiB is aborted.
    if (end < 0) {
        if (head.size() >= kMaxHandshakeBytes)
            socket->abort();
        return;
    }
    // This stops later readyRead signals from parsing the same handshake again.
    socket->disconnect(this);

    const QByteArray requestLine = head.left(head.indexOf("\r\n"));
    const QList<QByteArray> parts = requestLine.split(' ');
    RelayHandshake handshake;
    // The target is the second word of the request line. For "GET /ws?token=t HTTP/1.1" it is
    // "/ws?token=t", which gives path "/ws" and token "t".
    handshake.target = parts.size() >= 2 ? parts[1] : QByteArray();
    const qsizetype question = handshake.target.indexOf('?');
    handshake.path = QString::fromUtf8(question < 0 ? handshake.target : handshake.target.left(question));
    const QByteArray query = question < 0 ? QByteArray() : handshake.target.mid(question + 1);
    handshake.token = rawQueryValue(query, "token");
    handshake.appSlug = rawQueryValue(query, "app_slug");
    // The refusal setting is read when the handshake arrives, so a later change does not alter
    // this record.
    handshake.accepted = !m_refusalStatus;
    handshake.at = std::chrono::steady_clock::now();
    m_handshakes.append(handshake);
    const int index = int(m_handshakes.size() - 1);

    if (m_refusalStatus) {
        // For 403 the reply is "HTTP/1.1 403 Forbidden" with an empty body. The deleteLater
        // connection made in acceptTcp frees the socket once it disconnects.
        socket->write("HTTP/1.1 " + QByteArray::number(*m_refusalStatus) + ' ' + reasonPhrase(*m_refusalStatus)
                      + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
    } else {
        // The queue pairs this handshake with the next socket the upgrader hands back.
        m_upgradeQueue.append(index);
        // The self-delete is removed because the upgrader now takes over the socket and re-reads
        // the still unread bytes.
        QObject::disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        m_upgrader.handleConnection(socket);
    }
    Q_EMIT handshakeReceived(index);
}

void FakeRelay::adoptWebSocket()
{
    while (QWebSocket *socket = m_upgrader.nextPendingConnection()) {
        // Parenting the socket to the relay ties its lifetime to the relay.
        socket->setParent(this);
        Peer peer;
        // Upgraded sockets take handshake indexes in first-in, first-out order, or -1 when the
        // queue is empty.
        peer.info.handshakeIndex = m_upgradeQueue.isEmpty() ? -1 : m_upgradeQueue.takeFirst();
        if (peer.info.handshakeIndex >= 0)
            peer.info.appSlug = m_handshakes[peer.info.handshakeIndex].appSlug;
        peer.socket = socket;
        m_peers.append(peer);
        // The index stays valid because peers are only ever appended, never removed.
        const int index = int(m_peers.size() - 1);

        // The server answers a client's close frame with its own close, so
        // aboutToClose before we closed means the client sent one.
        QObject::connect(socket, &QWebSocket::aboutToClose, this, [this, index] {
            if (m_peers[index].info.open && !m_peers[index].closedByRelay)
                m_peers[index].sawCloseFrame = true;
        });
        QObject::connect(socket, &QWebSocket::disconnected, this, [this, index, socket] {
            Peer &closed = m_peers[index];
            // A second disconnected signal for the same peer is ignored.
            if (!closed.info.open)
                return;
            closed.info.open = false;
            // A close code is recorded only when a close frame came from the client; otherwise
            // clientCloseCode stays empty.
            if (closed.sawCloseFrame)
                closed.info.clientCloseCode = int(socket->closeCode());
            // Once deleted, the socket is nulled in its QPointer, which newestOpen and the
            // destructor check.
            socket->deleteLater();
            Q_EMIT connectionClosed(index);
        });
        Q_EMIT connectionOpened(index);
    }
}

} // namespace velquist::testing
