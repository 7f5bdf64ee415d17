// SPDX-License-Identifier: MIT
#include "local_http_service.h"

#include <QHash>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <optional>

namespace velquist::testing {

namespace {

// Header names match regardless of case, so "content-length" finds "Content-Length".
bool sameName(const QByteArray &a, const QByteArray &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Used only when a response sets no reason; any status not listed gets "Status".
QByteArray standardReason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 418:
        return "I'm a teapot";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Reads one line ending in "\n" from `buffer` at `pos`; strips "\r\n" or "\n".
std::optional<QByteArray> takeLine(const QByteArray &buffer, qsizetype &pos)
{
    // Without a line break yet, it returns nullopt and leaves pos alone, so the caller can try
    // again once more bytes arrive.
    const qsizetype end = buffer.indexOf('\n', pos);
    if (end < 0)
        return std::nullopt;
    QByteArray line = buffer.mid(pos, end - pos);
    if (line.endsWith('\r'))
        line.chop(1);
    pos = end + 1;
    return line;
}

// Incomplete means wait for more bytes; Malformed ends in a 400 and a disconnect.
enum class Parse { Incomplete, Complete, Malformed };

// Decodes a chunked body starting at `pos`; on success `pos` is past the trailer.
Parse parseChunked(const QByteArray &buffer, qsizetype &pos, QByteArray &body)
{
    for (;;) {
        const auto sizeLine = takeLine(buffer, pos);
        if (!sizeLine)
            return Parse::Incomplete;
        // Extensions after ';' are dropped and the size is hexadecimal: "1a;x=y" gives 26.
        const QByteArray sizeText = sizeLine->split(';').first().trimmed();
        bool ok = false;
        const qlonglong size = sizeText.toLongLong(&ok, 16);
        if (!ok || size < 0)
            return Parse::Malformed;
        if (size == 0) {
            for (;;) { // trailer section up to the empty line
                const auto trailer = takeLine(buffer, pos);
                if (!trailer)
                    return Parse::Incomplete;
                if (trailer->isEmpty())
                    return Parse::Complete;
            }
        }
        // Needs the data plus its line ending; a size of 5 needs 7 bytes after pos.
        if (buffer.size() - pos < size + 2)
            return Parse::Incomplete;
        body += buffer.mid(pos, size);
        pos += size;
        const auto end = takeLine(buffer, pos);
        // Anything between the chunk data and its line break makes the request malformed.
        if (!end || !end->isEmpty())
            return Parse::Malformed;
    }
}

// Parses one complete request from the start of `buffer`; `consumed` is its length.
Parse parseRequest(const QByteArray &buffer, RecordedRequest &request, qsizetype &consumed)
{
    // Parsing restarts at the buffer's start on every call and keeps no state, so an incomplete
    // request is simply read again after more bytes arrive.
    qsizetype pos = 0;
    auto requestLine = takeLine(buffer, pos);
    while (requestLine && requestLine->isEmpty()) // stray line breaks between requests
        requestLine = takeLine(buffer, pos);
    if (!requestLine)
        return Parse::Incomplete;
    // Splits on single spaces, so "GET /a HTTP/1.1" passes but a doubled space gives more than
    // three parts and fails.
    const QList<QByteArray> parts = requestLine->split(' ');
    if (parts.size() != 3)
        return Parse::Malformed;
    request.method = parts[0];
    request.target = parts[1];
    request.version = parts[2];

    for (;;) {
        const auto line = takeLine(buffer, pos);
        if (!line)
            return Parse::Incomplete;
        if (line->isEmpty())
            break;
        const qsizetype colon = line->indexOf(':');
        // A line with no colon, or one at position 0, is malformed; the value is trimmed while the
        // raw line is kept as sent.
        if (colon <= 0)
            return Parse::Malformed;
        request.rawHeaderLines.append(*line);
        request.headers.append({line->left(colon), line->mid(colon + 1).trimmed()});
    }

    // Chunked encoding wins over Content-Length; with neither, the body is empty and the request
    // ends at the blank line.
    if (request.header("Transfer-Encoding").toLower().contains("chunked")) {
        const Parse chunked = parseChunked(buffer, pos, request.body);
        if (chunked != Parse::Complete)
            return chunked;
    } else if (request.hasHeader("Content-Length")) {
        bool ok = false;
        const qlonglong length = request.header("Content-Length").toLongLong(&ok);
        if (!ok || length < 0)
            return Parse::Malformed;
        // Content-Length 10 with only 4 bytes after the headers stays Incomplete.
        if (buffer.size() - pos < length)
            return Parse::Incomplete;
        request.body = buffer.mid(pos, length);
        pos += length;
    }
    consumed = pos;
    return Parse::Complete;
}

QByteArray serialise(const CannedResponse &response, bool isHead)
{
    // Verbatim bytes skip everything below, including the added Content-Length, the Connection
    // header and HEAD body stripping.
    if (!response.raw.isEmpty())
        return response.raw;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' '
        + (response.reason.isEmpty() ? standardReason(response.status) : response.reason) + "\r\n";
    bool hasLength = false;
    for (const auto &[name, value] : response.headers) {
        hasLength = hasLength || sameName(name, "Content-Length");
        out += name + ": " + value + "\r\n";
    }
    // A caller-given Content-Length is sent unchanged even if it differs from the body; for HEAD
    // the computed length still counts the omitted body.
    if (!hasLength)
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    if (response.closeAfterAnswer)
        out += "Connection: close\r\n";
    out += "\r\n";
    if (!isHead)
        out += response.body;
    return out;
}

} // namespace

CannedResponse CannedResponse::reply(int status, QByteArray body)
{
    CannedResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

CannedResponse CannedResponse::closeWithoutReply()
{
    CannedResponse response;
    response.closeWithoutAnswer = true;
    return response;
}

CannedResponse CannedResponse::verbatim(QByteArray bytes)
{
    CannedResponse response;
    response.raw = std::move(bytes);
    return response;
}

// Each with- builder returns a changed copy and leaves the original alone, so answers can be
// chained from a shared base.
CannedResponse CannedResponse::withHeader(QByteArray name, QByteArray value) const
{
    CannedResponse response = *this;
    response.headers.append({std::move(name), std::move(value)});
    return response;
}

CannedResponse CannedResponse::withReason(QByteArray reasonPhrase) const
{
    CannedResponse response = *this;
    response.reason = std::move(reasonPhrase);
    return response;
}

CannedResponse CannedResponse::withDelay(std::chrono::milliseconds wait) const
{
    CannedResponse response = *this;
    response.delay = wait;
    return response;
}

CannedResponse CannedResponse::closingAfterwards() const
{
    CannedResponse response = *this;
    response.closeAfterAnswer = true;
    return response;
}

QList<QByteArray> RecordedRequest::headerValues(const QByteArray &name) const
{
    QList<QByteArray> values;
    for (const auto &[key, value] : headers) {
        if (sameName(key, name))
            values.append(value);
    }
    return values;
}

// First match only; headerValues() returns every value of a repeated header.
QByteArray RecordedRequest::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (sameName(key, name))
            return value;
    }
    return {};
}

bool RecordedRequest::hasHeader(const QByteArray &name) const
{
    return std::any_of(headers.begin(), headers.end(), [&](const auto &h) { return sameName(h.first, name); });
}

QList<QByteArray> RecordedRequest::headerNames() const
{
    QList<QByteArray> names;
    for (const auto &header : headers)
        names.append(header.first);
    return names;
}

// Owns the listening socket and the connections; lives on the service's thread.
class LocalHttpService::Worker : public QObject
{
public:
    explicit Worker(LocalHttpService &service) : m_service(service) {}

    // Port 0 lets the system pick a free port; a failure to listen aborts the test run through
    // qFatal.
    quint16 listen()
    {
        m_server = new QTcpServer(this);
        m_server->setMaxPendingConnections(1024);
        if (!m_server->listen(QHostAddress::LocalHost, 0))
            qFatal("LocalHttpService: cannot listen: %s", qPrintable(m_server->errorString()));
        connect(m_server, &QTcpServer::newConnection, this, [this] { acceptPending(); });
        return m_server->serverPort();
    }

    void dropConnections()
    {
        for (QTcpSocket *socket : findChildren<QTcpSocket *>())
            socket->abort();
    }

private:
    struct Connection
    {
        // The service-wide accept count at the time of accepting, so the first connection gets 0.
        int index = 0;
        QByteArray buffer;
        bool answering = false; // a reply is pending; later requests wait their turn
    };

    // Drains every pending connection; reparenting makes each socket findable by dropConnections()
    // and deleted with the worker, and bytes already waiting are served at once.
    void acceptPending()
    {
        while (QTcpSocket *socket = m_server->nextPendingConnection()) {
            socket->setParent(this);
            int index;
            {
                std::lock_guard lock(m_service.m_mutex);
                index = m_service.m_connections++;
            }
            m_connections.insert(socket, Connection{index, {}, false});
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                // Removing the entry makes any delayed answer for this socket do nothing.
                m_connections.remove(socket);
                socket->deleteLater();
            });
            if (socket->bytesAvailable() > 0)
                readFrom(socket);
        }
    }

    void readFrom(QTcpSocket *socket)
    {
        auto it = m_connections.find(socket);
        if (it == m_connections.end())
            return;
        it->buffer += socket->readAll();
        serveNext(socket);
    }

    // One request per pass: while answering is set, later bytes only pile up in the buffer, and
    // the answer calls serveNext again, so pipelined requests are answered in order.
    void serveNext(QTcpSocket *socket)
    {
        auto it = m_connections.find(socket);
        if (it == m_connections.end() || it->answering)
            return;
        RecordedRequest request;
        qsizetype consumed = 0;
        switch (parseRequest(it->buffer, request, consumed)) {
        case Parse::Incomplete:
            return;
        case Parse::Malformed:
            // A malformed request gets a 400 with Connection: close and is never recorded or
            // counted as an answer.
            socket->write(serialise(CannedResponse::reply(400, "malformed request").closingAfterwards(), false));
            socket->disconnectFromHost();
            return;
        case Parse::Complete:
            break;
        }
        it->buffer.remove(0, consumed);
        it->answering = true;
        request.connectionIndex = it->index;
        request.receivedAt = std::chrono::steady_clock::now();
        const bool isHead = request.method == "HEAD";
        // The answer is chosen before recording, so a handler's view of requests() excludes the
        // current one; the signal carries the new request's index.
        const CannedResponse response = m_service.responseFor(request);
        const int recorded = m_service.record(std::move(request));
        Q_EMIT m_service.requestReceived(recorded);

        // QPointer catches a deleted socket and the map check catches a disconnected one before
        // anything is written.
        auto answer = [this, socket = QPointer<QTcpSocket>(socket), response, isHead] {
            if (!socket || !m_connections.contains(socket))
                return;
            if (response.closeWithoutAnswer) {
                socket->abort();
                return;
            }
            socket->write(serialise(response, isHead));
            // Handed to the system, so the client can read it from now on.
            socket->flush();
            m_service.countAnswer();
            if (response.closeAfterAnswer) {
                socket->disconnectFromHost();
                return;
            }
            // Frees the connection and tries the next buffered request.
            m_connections[socket].answering = false;
            serveNext(socket);
        };
        // The socket is the timer's context, so a pending delay is dropped with the socket.
        if (response.delay.count() > 0)
            QTimer::singleShot(response.delay, socket, answer);
        else
            answer();
    }

    LocalHttpService &m_service;
    QTcpServer *m_server = nullptr;
    QHash<QTcpSocket *, Connection> m_connections;
};

// The worker lives on the service thread and is deleted when it finishes; the blocking call makes
// m_port valid before the constructor returns.
LocalHttpService::LocalHttpService(QObject *parent) : QObject(parent)
{
    m_thread.setObjectName(QStringLiteral("LocalHttpService"));
    m_worker = new Worker(*this);
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
    QMetaObject::invokeMethod(
        m_worker, [this] { m_port = m_worker->listen(); }, Qt::BlockingQueuedConnection);
}

LocalHttpService::~LocalHttpService()
{
    m_thread.quit();
    m_thread.wait(); // the worker, its server and its sockets are deleted on their thread
}

QUrl LocalHttpService::url(const QString &path) const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_port);
    // "/a?b=1" becomes path "/a" with query "b=1".
    const qsizetype query = path.indexOf(u'?');
    url.setPath(query < 0 ? path : path.left(query));
    if (query >= 0)
        url.setQuery(path.mid(query + 1));
    return url;
}

void LocalHttpService::setResponse(const CannedResponse &response)
{
    std::lock_guard lock(m_mutex);
    // A fixed answer replaces any handler; setHandler() alone leaves m_response untouched for
    // later.
    m_response = response;
    m_handler = nullptr;
}

void LocalHttpService::setHandler(Handler handler)
{
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

QList<RecordedRequest> LocalHttpService::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

int LocalHttpService::requestCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_requests.size());
}

int LocalHttpService::connectionCount() const
{
    std::lock_guard lock(m_mutex);
    // Counts every connection ever accepted, not the ones still open.
    return m_connections;
}

void LocalHttpService::clearRequests()
{
    std::lock_guard lock(m_mutex);
    // Only the recorded requests go; the connection and answer counts keep their values.
    m_requests.clear();
}

bool LocalHttpService::waitForRequests(int count, std::chrono::milliseconds timeout) const
{
    return QTest::qWaitFor([&] { return requestCount() >= count; }, int(timeout.count()));
}

int LocalHttpService::answerCount() const
{
    std::lock_guard lock(m_mutex);
    return m_answers;
}

bool LocalHttpService::waitForAnswers(int count, std::chrono::milliseconds timeout) const
{
    return QTest::qWaitFor([&] { return answerCount() >= count; }, int(timeout.count()));
}

void LocalHttpService::countAnswer()
{
    std::lock_guard lock(m_mutex);
    ++m_answers;
}

void LocalHttpService::dropConnections()
{
    // Blocks until the worker thread has aborted every socket.
    QMetaObject::invokeMethod(
        m_worker, [this] { m_worker->dropConnections(); }, Qt::BlockingQueuedConnection);
}

// The handler is copied under the lock but called outside it, so it may call other members that
// take the same mutex.
CannedResponse LocalHttpService::responseFor(const RecordedRequest &request) const
{
    Handler handler;
    {
        std::lock_guard lock(m_mutex);
        if (!m_handler)
            return m_response;
        handler = m_handler;
    }
    return handler(request);
}

int LocalHttpService::record(RecordedRequest request)
{
    std::lock_guard lock(m_mutex);
    m_requests.append(std::move(request));
    // The index of the new request; after clearRequests() indices start again at 0.
    return int(m_requests.size() - 1);
}

} // namespace velquist::testing
