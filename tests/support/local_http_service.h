// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QThread>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace velquist::testing {

// One request exactly as it came off the wire.
struct RecordedRequest
{
    QByteArray method; // verbatim, case kept
    QByteArray target; // the request-target, e.g. "/hook?x=1"
    QByteArray version; // e.g. "HTTP/1.1"
    // Header lines in arrival order, without the line break, original case.
    QList<QByteArray> rawHeaderLines;
    // The same lines split at the first ':'; the value has surrounding blanks trimmed.
    QList<QPair<QByteArray, QByteArray>> headers;
    // The body after Content-Length or chunked framing is removed.
    QByteArray body;
    // Which connection carried it (0, 1, ... in accept order).
    int connectionIndex = 0;
    // Arrival of the request's last byte on the steady clock, comparable with
    // std::chrono::steady_clock::now() taken anywhere in the test.
    std::chrono::steady_clock::time_point receivedAt;

    // Every value of the header named `name` (case-insensitive), in order.
    QList<QByteArray> headerValues(const QByteArray &name) const;
    // The first value, or a null array when the header is absent.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
    // Header names in arrival order, original case.
    QList<QByteArray> headerNames() const;
};

// What the service answers.
struct CannedResponse
{
    int status = 200;
    // Reason phrase; empty picks the standard one for `status` (or "Status").
    QByteArray reason;
    // Sent in this order, verbatim. "Content-Length" is added unless present here.
    QList<QPair<QByteArray, QByteArray>> headers;
    // Bytes, so a body that isn't UTF-8 can be sent.
    QByteArray body;
    // Wait this long after the request is complete before answering.
    std::chrono::milliseconds delay{0};
    // Read the request, then close the connection without a byte of reply.
    bool closeWithoutAnswer = false;
    // Close the connection after this answer (and say "Connection: close").
    bool closeAfterAnswer = false;
    // When set, these bytes are the whole answer, sent verbatim in place of
    // the fields above (delay and closeAfterAnswer still apply).
    QByteArray raw;

    // Builders, e.g. CannedResponse::reply(201, "done").withHeader("X-A", "1").withDelay(50ms).
    static CannedResponse reply(int status, QByteArray body = {});
    static CannedResponse closeWithoutReply();
    static CannedResponse verbatim(QByteArray bytes);
    CannedResponse withHeader(QByteArray name, QByteArray value) const;
    CannedResponse withReason(QByteArray reasonPhrase) const;
    CannedResponse withDelay(std::chrono::milliseconds wait) const;
    CannedResponse closingAfterwards() const;
};

// A small HTTP/1.1 server on 127.0.0.1 with an ephemeral port. It runs on a
// thread of its own, so the code under test may await in the test thread's
// event loop (or block it) while the service answers. Connections are kept
// alive; request bodies may use Content-Length or chunked framing.
//
//     LocalHttpService service;
//     service.setResponse(CannedResponse::reply(201, "done").withHeader("X-Id", "7"));
//     co_await forwarder.forward(payload, service.url("/hook").toString());
//     QVERIFY(service.waitForRequests(1));
//     QCOMPARE(service.requests().first().header("Host"), "127.0.0.1");
//
// Every member is safe to call from any thread.
class LocalHttpService : public QObject
{
    Q_OBJECT

public:
    // Decides the answer for one request; runs on the service's thread.
    using Handler = std::function<CannedResponse(const RecordedRequest &)>;

    // Starts listening; the port is known when the constructor returns.
    explicit LocalHttpService(QObject *parent = nullptr);
    ~LocalHttpService() override;
    LocalHttpService(const LocalHttpService &) = delete;

    quint16 port() const { return m_port; }
    // http://127.0.0.1:<port><path>
    QUrl url(const QString &path = QStringLiteral("/")) const;

    // The answer to every following request (replaces any handler).
    void setResponse(const CannedResponse &response);
    // Chooses the answer per request (replaces the fixed response).
    void setHandler(Handler handler);

    // A copy of every request received so far, in arrival order.
    QList<RecordedRequest> requests() const;
    int requestCount() const;
    // Number of connections accepted so far.
    int connectionCount() const;
    void clearRequests();

    // Runs the calling thread's event loop until at least `count` requests
    // have arrived or `timeout` passes; true when they arrived.
    bool waitForRequests(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // Answers written to their connections so far (the time-out of a
    // delayed one not yet passed: not counted).
    int answerCount() const;
    bool waitForAnswers(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // Closes every open connection (the listening socket stays open). Not
    // from inside a handler: it waits for the service's thread.
    void dropConnections();

Q_SIGNALS:
    // Emitted on the service's thread after a request is recorded.
    void requestReceived(int index);

private:
    class Worker;
    friend class Worker;

    CannedResponse responseFor(const RecordedRequest &request) const;
    int record(RecordedRequest request);
    void countAnswer();

    QThread m_thread;
    Worker *m_worker = nullptr; // lives on m_thread
    quint16 m_port = 0;

    mutable std::mutex m_mutex;
    CannedResponse m_response;
    Handler m_handler;
    QList<RecordedRequest> m_requests;
    int m_connections = 0;
    int m_answers = 0;
};

} // namespace velquist::testing

Q_DECLARE_METATYPE(velquist::testing::CannedResponse)
