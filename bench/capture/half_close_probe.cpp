// SPDX-License-Identifier: MIT
// Does a reply reach a peer that has finished sending (shutdown(SHUT_WR))
// when the server is a QTcpServer/QTcpSocket? Sends a request without its
// body's end, half-closes, and reads what comes back. The listener's raw
// sockets answer such a peer (bench/README.md).

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

// Runs a loopback QTcpServer on a free port and a client thread that sends an incomplete POST,
// half-closes, and reads until the server closes or 2 s pass. The server answers only when its
// read side ends. The client then quits the event loop, and the counts, socket state and reply are
// printed.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 1;
    // These are written by the server's slots on the main thread and read only after exec returns
    // and the client thread is joined.
    int finished = 0, disconnected = 0, written = 0;
    QString stateWhenFinished;
    QObject::connect(&server, &QTcpServer::newConnection, &app, [&] {
        QTcpSocket *socket = server.nextPendingConnection();
        // Records the socket's state at the moment its read side ends, then writes the whole reply
        // and asks for a close once it is sent.
        const auto reply = [&, socket] {
            stateWhenFinished = QVariant::fromValue(socket->state()).toString();
            written = int(socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"));
            socket->disconnectFromHost();
        };
        // The request is drained and discarded, so the only trigger for a reply is the peer's end
        // of sending.
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
        QObject::connect(socket, &QTcpSocket::readChannelFinished, socket, [&, reply] {
            ++finished;
            reply();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [&] { ++disconnected; });
    });
    QByteArray answer;
    std::thread client([&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(server.serverPort());
        ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        // The header claims 100 body bytes but only 10 follow, so the server never sees a complete
        // request before the FIN.
        const char request[] = "POST /hook HTTP/1.1\r\nContent-Length: 100\r\n\r\n0123456789";
        ::send(fd, request, sizeof request - 1, 0);
        ::shutdown(fd, SHUT_WR);
        char chunk[512];
        pollfd p{fd, POLLIN, 0};
        // The loop stops on a 2 s poll timeout, a poll error, or recv returning 0 (server closed)
        // or an error.
        while (::poll(&p, 1, 2000) > 0) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            answer.append(chunk, n);
        }
        ::close(fd);
        // Queued so that quit runs inside the main thread's event loop rather than from this
        // thread.
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    client.join();
    // With a reply, the first 15 bytes are appended, enough for a status line such as "HTTP/1.1
    // 200 OK".
    std::printf(
        "readChannelFinished %d, disconnected %d, state then %s, write() returned %d, client read %lld bytes%s\n",
        finished, disconnected, qPrintable(stateWhenFinished), written, qlonglong(answer.size()),
        answer.isEmpty() ? "" : (": " + answer.left(15)).constData());
    return 0;
}
