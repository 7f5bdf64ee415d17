// SPDX-License-Identifier: MIT
#include "capture/http_forwarder.h"
#include "capture/http_request_parser.h"
#include "capture/local_listener.h"
#include "capture/payload_ingester.h"
#include "storage/app_database.h"
#include "storage/queries.h"
#include "storage/record_mapping.h"
#include "support/isolated_home.h"
#include "support/local_http_service.h"
#include "support/raw_client.h"

#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

using namespace velquist;
using velquist::testing::RawClient;
using namespace std::chrono_literals;

namespace {

// Exact replies compared byte for byte with what the listener writes. Each Content-Length matches
// its JSON body, e.g. 21 for {"status":"received"}. Connection: close means the client reads until
// end of file after it.
const QByteArray received = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 21\r\n"
                            "Connection: close\r\n\r\n{\"status\":\"received\"}";
const QByteArray notFound = "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 21\r\n"
                            "Connection: close\r\n\r\n{\"error\":\"not found\"}";
const QByteArray malformed = "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: 29\r\n"
                             "Connection: close\r\n\r\n{\"error\":\"malformed request\"}";
const QByteArray incomplete = "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: 30\r\n"
                              "Connection: close\r\n\r\n{\"error\":\"incomplete request\"}";
// The 413 sent when the head or the body passes the request size cap, before the rest is read.
const QByteArray tooLarge = "HTTP/1.1 413 Error\r\nContent-Type: application/json\r\nContent-Length: 29\r\n"
                            "Connection: close\r\n\r\n{\"error\":\"payload too large\"}";
// The 408 sent to a sender that has begun a request and then stalls or sends below the minimum
// body rate.
const QByteArray timedOut = "HTTP/1.1 408 Request Timeout\r\nContent-Type: application/json\r\nContent-Length: 27\r\n"
                            "Connection: close\r\n\r\n{\"error\":\"request timeout\"}";
// Replies followed by the next request on the same connection.
const QByteArray receivedOpen = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 21\r\n"
                                "\r\n{\"status\":\"received\"}";
// Like notFound but without Connection: close. The connection stays open, and a pipelined
// request's reply follows directly.
const QByteArray notFoundOpen = "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 21\r\n"
                                "\r\n{\"error\":\"not found\"}";
// The interim reply for Expect: 100-continue. It invites the body and comes before the final
// reply.
const QByteArray continueLine = "HTTP/1.1 100 Continue\r\n\r\n";

// Tells whether a socket can be bound to the IPv6 loopback here, so the IPv6 curl row can be
// skipped where it can't. The socket is closed at once either way.
bool loopbackIPv6Works()
{
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    // Port 0 in the zeroed address lets the kernel pick any port. Only the success of bind() is
    // the answer.
    const bool works = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return works;
}

// Runs `fn` with standard output going to a file; returns what it wrote.
template<typename F>
QByteArray capturedStandardOutput(F fn)
{
    QTemporaryFile file;
    if (!file.open())
        return "<no temporary file>";
    // Flushes stdio's buffer before redirecting, or earlier output would land in the file.
    // Flushing again after fn() puts fn's output in the file before stdout is restored.
    std::fflush(stdout);
    // Keeps a duplicate of the real stdout descriptor, so dup2 can put it back after fn().
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(file.handle(), STDOUT_FILENO);
    fn();
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    // Rewinds so readAll() returns everything fn() wrote from the start.
    file.seek(0);
    return file.readAll();
}

// Keeps the database writer busy from a thread of its own until release(),
// so nothing is stored meanwhile.
class HeldWriter
{
public:
    // The constructor blocks until the holder thread is inside write(), so on return the writer is
    // surely held. The callback signals m_holding and then waits for m_released. While it waits,
    // no other write can run.
    explicit HeldWriter(AppDatabase &database)
        : m_holder([this, &database] {
              database.writer().write([this](Connection &) {
                  m_holding.set_value();
                  m_released.wait();
              });
          })
    {
        m_held.wait();
    }
    // Releasing on destruction lets the thread end and be joined even when a check fails before
    // release() is called.
    ~HeldWriter() { release(); }

    HeldWriter(const HeldWriter &) = delete;
    HeldWriter &operator=(const HeldWriter &) = delete;

    // Only the first call sets the promise and joins. After that the thread is no longer joinable,
    // so a second call, e.g. from the destructor, returns at once.
    void release()
    {
        if (!m_holder.joinable())
            return;
        m_release.set_value();
        m_holder.join();
    }

private:
    std::promise<void> m_holding;
    std::promise<void> m_release;
    // The futures are taken in member initialisers after their promises. Members initialise in
    // declaration order, so each promise exists before get_future() is called on it.
    std::future<void> m_held = m_holding.get_future();
    std::future<void> m_released = m_release.get_future();
    std::thread m_holder; // last: starts once the promises exist
};

// Drains `listener` and waits for its drained() signal; true when every
// ingest had ended by then.
bool drained(LocalListener &listener, std::chrono::milliseconds bound = 30s)
{
    // The spy is created before drain(), so a signal emitted during drain() is not missed.
    QSignalSpy done(&listener, &LocalListener::drained);
    listener.drain(bound);
    // Waits 5 s longer than the bound. The signal's first argument is the flag telling whether
    // every ingest had ended.
    return done.wait(int(bound.count()) + 5000) && done.first().first().toBool();
}

// The 503 sent when a row cannot be stored. Retry-After asks the sender to retry in 5 seconds, and
// 39 is the length of its JSON body.
const QByteArray unavailable =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nContent-Length: 39\r\n"
    "Retry-After: 5\r\nConnection: close\r\n\r\n{\"error\":\"could not store the request\"}";

// The warnings and infos of one logging category while it lives.
class LogLines
{
public:
    // One collector at a time: s_current points at the newest LogLines, and the handler that was
    // installed before is kept so the destructor can put it back.
    explicit LogLines(const char *category) : m_category(category)
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&LogLines::handle);
    }
    ~LogLines()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    LogLines(const LogLines &) = delete;

    // Returns a copy taken under the lock, because handle() may append from another thread at the
    // same moment.
    QStringList lines(QtMsgType type) const
    {
        std::lock_guard lock(m_mutex);
        return m_lines.value(type);
    }

private:
    // Keeps only messages whose category name equals m_category exactly. Other messages are
    // neither stored nor passed on to the previous handler.
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        LogLines *self = s_current;
        if (self && context.category && std::strcmp(context.category, self->m_category) == 0) {
            std::lock_guard lock(self->m_mutex);
            self->m_lines[type].append(message);
        }
    }

    static inline LogLines *s_current = nullptr;
    const char *m_category;
    QtMessageHandler m_previous = nullptr;
    mutable std::mutex m_mutex;
    QHash<QtMsgType, QStringList> m_lines;
};

} // namespace

// Drives LocalListener over real loopback sockets with RawClient. It checks each reply byte for
// byte, the counters in statistics(), and the rows PayloadIngester stores in a fresh database for
// every test. Limits are shortened per test to make time-outs, caps and budgets reachable quickly.
class TestLocalListener : public QObject
{
    Q_OBJECT

private:
    testing::IsolatedHome m_home;
    std::unique_ptr<AppDatabase> m_database;
    std::unique_ptr<PayloadIngester> m_ingester;
    std::unique_ptr<LocalListener> m_listener;
    // Slug to app id for the apps inserted in init(). It tells which app a stored payload belongs
    // to.
    QHash<QString, qint64> m_appIds;

    // The port the listener actually bound. It is created with port 0, so the kernel chose it.
    quint16 port() const { return m_listener->boundPort(); }

    // All stored payloads in insertion order, read through the database writer.
    QList<Payload> payloads()
    {
        return m_database->writer().read([](Connection &db) {
            Statement statement = db.statement("SELECT * FROM payload ORDER BY id");
            return fetchAll(statement, decodePayload);
        });
    }

    // Sends `pieces` one by one and reads the reply.
    QByteArray exchange(const QByteArrayList &pieces, bool finishSending = false)
    {
        RawClient client(port());
        // A marker string, so a comparison with an expected reply fails visibly when the
        // connection could not be made.
        if (!client.isConnected())
            return "<connect failed>";
        for (const QByteArray &piece : pieces)
            client.send(piece);
        if (finishSending)
            client.finishSending();
        return client.readToEnd();
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_home.isValid()); }

    void init()
    {
        // A new database file per test (db1, db2, ...), so no rows or apps carry over between
        // tests.
        static int run = 0;
        m_database = std::make_unique<AppDatabase>(m_home.filePath(QStringLiteral("db%1/velquist.sqlite").arg(++run)));
        m_appIds.clear();
        // Four apps: "q?x=1" holds a question mark and the last slug non-ASCII text. They show how
        // the target's query, fragment and percent escapes map onto slugs.
        for (const char *slugText : {"hook", "b", "q?x=1", "caf\xc3\xa9-2"}) {
            const QString slug = QString::fromUtf8(slugText);
            WebhookApp app;
            app.name = slug;
            app.slug = slug;
            app.baseRelayId = QStringLiteral("base");
            app.createdAt = QDateTime::currentDateTimeUtc();
            m_appIds.insert(slug, m_database->insertApp(app));
        }
        m_ingester = std::make_unique<PayloadIngester>(*m_database);
        // Port 0 lets the kernel pick a free port, which port() reads back.
        m_listener = std::make_unique<LocalListener>(*m_ingester, 0);
        m_listener->start();
        QVERIFY(m_listener->isRunning());
        QVERIFY(port() != 0);
    }

    void cleanup()
    {
        // Drains before teardown, so ingests still storing or forwarding end first. Objects then
        // go in reverse order of dependence: listener, ingester, database.
        if (m_listener)
            QVERIFY(drained(*m_listener));
        m_listener.reset();
        m_ingester.reset();
        m_database.reset();
    }

    void answersAndCaptures_data()
    {
        QTest::addColumn<QByteArrayList>("pieces");
        QTest::addColumn<bool>("finishSending");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("storedFor"); // empty: nothing stored
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("body");

        QTest::newRow("accepted")
            << QByteArrayList{"POST /hook HTTP/1.1\r\nHost: x\r\nContent-Length: 7\r\n\r\n{\"a\":1}"} << false
            << received << "hook"
            << "POST"
            << "{\"a\":1}";
        // Any method token is accepted and stored as sent, with an empty body.
        QTest::newRow("any method, no body")
            << QByteArrayList{"BREW /hook HTTP/1.1\r\n\r\n"} << false << received << "hook"
            << "BREW"
            << "";
        QTest::newRow("slug no app has") << QByteArrayList{"POST /nobody HTTP/1.1\r\n\r\n"} << false << notFound << ""
                                         << ""
                                         << "";
        // Slugs match case-sensitively: "/HOOK" finds no app.
        QTest::newRow("slug in another case")
            << QByteArrayList{"POST /HOOK HTTP/1.1\r\n\r\n"} << false << notFound << ""
            << ""
            << "";
        // The query is cut before lookup, even when it holds "/", and the request is stored for
        // "hook".
        QTest::newRow("query string is not part of the slug")
            << QByteArrayList{"POST /hook?token=abc&x=/y HTTP/1.1\r\n\r\n"} << false << received << "hook"
            << "POST"
            << "";
        QTest::newRow("fragment is not part of the slug")
            << QByteArrayList{"GET /hook#top HTTP/1.1\r\n\r\n"} << false << received << "hook"
            << "GET"
            << "";
        // A raw "?" starts the query, so "/q?x=1" looks up "q" and misses the app whose slug
        // contains "?". The percent-encoded row next reaches it.
        QTest::newRow("query cuts a slug that holds ?")
            << QByteArrayList{"GET /q?x=1 HTTP/1.1\r\n\r\n"} << false << notFound << ""
            << ""
            << "";
        QTest::newRow("percent-encoded ?")
            << QByteArrayList{"GET /q%3Fx=1 HTTP/1.1\r\n\r\n"} << false << received << "q?x=1"
            << "GET"
            << "";
        // Escapes decode to bytes read as UTF-8, with hex digits in either case. Raw UTF-8 in the
        // target reaches the same slug.
        QTest::newRow("percent-encoded UTF-8")
            << QByteArrayList{"POST /caf%C3%A9-2 HTTP/1.1\r\n\r\n"} << false << received << "caf\u00e9-2"
            << "POST"
            << "";
        QTest::newRow("percent-encoded UTF-8, lower-case hex")
            << QByteArrayList{"POST /caf%c3%a9-2 HTTP/1.1\r\n\r\n"} << false << received << "caf\u00e9-2"
            << "POST"
            << "";
        QTest::newRow("raw UTF-8") << QByteArrayList{"POST /caf\xc3\xa9-2 HTTP/1.1\r\n\r\n"} << false << received
                                   << "caf\u00e9-2"
                                   << "POST"
                                   << "";
        // Decoded escapes must form valid UTF-8; otherwise the reply is 400 malformed, not 404.
        QTest::newRow("escape that is not UTF-8")
            << QByteArrayList{"POST /caf%E9-2 HTTP/1.1\r\n\r\n"} << false << malformed << ""
            << ""
            << "";
        // A "%" must be followed by two hex digits. A cut-short escape, two bad digits or one bad
        // digit each give 400 malformed.
        QTest::newRow("escape cut short") << QByteArrayList{"POST /hook%2 HTTP/1.1\r\n\r\n"} << false << malformed << ""
                                          << ""
                                          << "";
        QTest::newRow("escape not hexadecimal")
            << QByteArrayList{"POST /ho%zzok HTTP/1.1\r\n\r\n"} << false << malformed << ""
            << ""
            << "";
        QTest::newRow("escape with one bad digit")
            << QByteArrayList{"POST /ho%4zok HTTP/1.1\r\n\r\n"} << false << malformed << ""
            << ""
            << "";
        // An encoded slash does not make the path match "hook": 404, not malformed.
        QTest::newRow("encoded slash") << QByteArrayList{"POST /hook%2Fx HTTP/1.1\r\n\r\n"} << false << notFound << ""
                                       << ""
                                       << "";
        // In absolute form the scheme and authority are dropped, and the path "/hook" with its
        // query still finds the app.
        QTest::newRow("absolute form") << QByteArrayList{"PUT http://localhost:8747/hook?a=1 HTTP/1.1\r\n\r\n"} << false
                                       << received << "hook"
                                       << "PUT"
                                       << "";
        // An absolute form with no path, a target without a leading "/", "*", "/" and "/?hook"
        // each give 404, since none yields an app's slug.
        QTest::newRow("absolute form without a path")
            << QByteArrayList{"PUT http://localhost:8747 HTTP/1.1\r\n\r\n"} << false << notFound << ""
            << ""
            << "";
        QTest::newRow("target without slash") << QByteArrayList{"PUT ab HTTP/1.1\r\n\r\n"} << false << notFound << ""
                                              << ""
                                              << "";
        QTest::newRow("asterisk") << QByteArrayList{"OPTIONS * HTTP/1.1\r\n\r\n"} << false << notFound << ""
                                  << ""
                                  << "";
        QTest::newRow("root") << QByteArrayList{"GET / HTTP/1.1\r\n\r\n"} << false << notFound << ""
                              << ""
                              << "";
        QTest::newRow("root with a query") << QByteArrayList{"GET /?hook HTTP/1.1\r\n\r\n"} << false << notFound << ""
                                           << ""
                                           << "";
        // The slug is the whole path after its leading slash, so "/hook/more" does not match
        // "hook".
        QTest::newRow("nested path") << QByteArrayList{"POST /hook/more HTTP/1.1\r\n\r\n"} << false << notFound << ""
                                     << ""
                                     << "";
        // The body must be valid UTF-8: invalid bytes give 400 and no row.
        QTest::newRow("body not UTF-8")
            << QByteArrayList{"POST /hook HTTP/1.1\r\nContent-Length: 3\r\n\r\n\xff\xfe\xfd"} << false << malformed
            << ""
            << ""
            << "";
        QTest::newRow("one-word request line") << QByteArrayList{"POST\r\nHost: x\r\n\r\n"} << false << malformed << ""
                                               << ""
                                               << "";
        // finishSending half-closes the client. The head was never completed, so the reply is 400
        // incomplete.
        QTest::newRow("peer finished inside the headers")
            << QByteArrayList{"POST /hook HTTP/1.1\r\nHost: x\r\n"} << true << incomplete << ""
            << ""
            << "";
        QTest::newRow("last body byte in a read of its own")
            << QByteArrayList{"POST /hook HTTP/1.1\r\nContent-Length: 5\r\n\r\nabcd", "e"} << false << received
            << "hook"
            << "POST"
            << "abcde";
        // Splits fall inside the request line, inside the CRLFCRLF and between body bytes.
        // Content-Length is matched in any case with blanks around it.
        QTest::newRow("split reads") << QByteArrayList{"POST /hook HT", "TP/1.1\r\n cOnTeNt-LeNgTh :  5 \r\n\r", "\nab",
                                                       "c", "de"}
                                     << false << received << "hook"
                                     << "POST"
                                     << "abcde";
        // Differing lengths give 400 malformed although a body byte follows.
        QTest::newRow("Content-Lengths that differ")
            << QByteArrayList{"POST /hook HTTP/1.1\r\nContent-Length: 4\r\nContent-Length: 1\r\n\r\na"} << false
            << malformed << ""
            << ""
            << "";
        // Letters in the length leave the body's end unknown: 400 malformed, and the bytes after
        // the head are not stored.
        QTest::newRow("letters in Content-Length: the body's end is unknown")
            << QByteArrayList{"POST /hook HTTP/1.1\r\nContent-Length: 5x\r\n\r\nab"} << false << malformed << ""
            << ""
            << "";
    }

    void answersAndCaptures()
    {
        QFETCH(QByteArrayList, pieces);
        QFETCH(bool, finishSending);
        QFETCH(QByteArray, reply);
        QFETCH(QString, storedFor);

        RawClient client(port());
        QVERIFY(client.isConnected());
        // Before the last piece the listener must send nothing for 30 ms. With finishSending it
        // must also stay silent after the last piece, since only the half-close ends the request.
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            QVERIFY(client.send(pieces[i]));
            const bool last = i == pieces.size() - 1;
            // Until the request is complete, the listener waits for more.
            if (!last || finishSending)
                QVERIFY(client.staysSilent(30ms));
        }
        if (finishSending)
            client.finishSending();
        QCOMPARE(client.readToEnd(), reply);

        const QList<Payload> stored = payloads();
        // An empty storedFor means the request must leave no row at all.
        if (storedFor.isEmpty()) {
            QCOMPARE(stored.size(), 0);
            return;
        }
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored[0].appId, m_appIds.value(storedFor));
        QTEST(stored[0].method, "method");
        QTEST(stored[0].body, "body");
    }

    void capturesHeadersAsSent()
    {
        // Later duplicates replace earlier ones ("X-A" ends as 3), names differing in case stay
        // apart, the empty name is kept, a blank value becomes "", and "a:b " is trimmed to "a:b".
        QCOMPARE(exchange({"POST /hook HTTP/1.1\r\nX-A: 1\r\nx-a: 2\r\nX-A: 3\r\n : empty name\r\nX-Blank:  \r\n"
                           "X-Colon: a:b \r\nContent-Length: 0\r\n\r\n"}),
                 received);
        const QList<Payload> stored = payloads();
        QCOMPARE(stored.size(), 1);
        const HeaderMap expected{{"X-A", "3"},    {"x-a", "2"},       {"", "empty name"},
                                 {"X-Blank", ""}, {"X-Colon", "a:b"}, {"Content-Length", "0"}};
        QCOMPARE(stored[0].parsedHeaders(), expected);
    }

    // The body is exactly what the sender sent: Content-Length bytes, or a
    // chunked body decoded; bytes after it are the next request, answered in
    // order on the same connection, and never part of a stored body. After
    // piece i, answers[i] arrives (none: the listener stays silent); the last
    // answer is read to the end.
    void framesBodies_data()
    {
        QTest::addColumn<QByteArrayList>("pieces");
        QTest::addColumn<QByteArrayList>("answers");
        QTest::addColumn<bool>("finishSending");
        QTest::addColumn<QByteArrayList>("stored"); // bodies stored for "hook", in order

        const QByteArray chunkedHead = "POST /hook HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
        // f is 15, the length of {"m":"chunk-1",, and 10 is 16, the length of "n":"chunk-two"}.
        // The CRLF after the first chunk is split across two pieces. No answer comes until the
        // zero chunk's final CRLF arrives.
        QTest::newRow("chunked in several reads") << QByteArrayList{chunkedHead, "f\r\n{\"m\":\"chunk-1\",",
                                                                    "\r",        "\n10\r\n\"n\":\"chunk-two\"}",
                                                                    "\r\n0\r\n", "\r\n"}
                                                  << QByteArrayList{"", "", "", "", "", received} << false
                                                  << QByteArrayList{"{\"m\":\"chunk-1\",\"n\":\"chunk-two\"}"};
        // Extensions (a quoted value holding ";", a bare flag, a space before ";") and the
        // X-Signature trailer are all dropped. The decoded body is "hello world".
        QTest::newRow("chunk extensions and trailers")
            << QByteArrayList{chunkedHead
                              + "5;name=\"v;x\"; flag\r\nhello\r\n6 ;q=1\r\n world\r\n0;last\r\n"
                                "X-Signature: abc\r\n\r\n"}
            << QByteArrayList{received} << false << QByteArrayList{"hello world"};
        // Each bad size gives 400 malformed, including "0x5": a hex prefix is not allowed in a
        // chunk size.
        for (const char *size : {"zz", "-5", "", "5 5", "0x5"}) {
            QTest::addRow("bad chunk size \"%s\"", size)
                << QByteArrayList{chunkedHead + size + "\r\nhello\r\n0\r\n\r\n"} << QByteArrayList{malformed} << false
                << QByteArrayList{};
        }
        QTest::newRow("chunk longer than its size") << QByteArrayList{chunkedHead + "5\r\nhello, world\r\n0\r\n\r\n"}
                                                    << QByteArrayList{malformed} << false << QByteArrayList{};
        // A00000 is 10485760 bytes, which with the head is over the cap. The 413 comes right after
        // the size line, before any data.
        QTest::newRow("chunk size past the cap")
            << QByteArrayList{chunkedHead + "A00000\r\n"} << QByteArrayList{tooLarge} << false << QByteArrayList{};
        // Eleven chunks of 100000 hex, 1 MiB each, decode to 11 MiB. That is over the 10 MiB cap,
        // though any one chunk alone fits.
        QByteArray megabyteChunks;
        for (int i = 0; i < 11; ++i)
            megabyteChunks += "100000\r\n" + QByteArray(1 << 20, 'x') + "\r\n";
        QTest::newRow("over 10 MiB decoded") << QByteArrayList{chunkedHead + megabyteChunks + "0\r\n\r\n"}
                                             << QByteArrayList{tooLarge} << false << QByteArrayList{};
        // "{}" is stored, and "TRAILING-GARBAGE" is taken as the start of the next request. The
        // 200 keeps the connection open; the half-close then leaves the second request incomplete,
        // so 400 follows.
        QTest::newRow("extra bytes after Content-Length, then the end of sending")
            << QByteArrayList{"POST /hook HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}TRAILING-GARBAGE"}
            << QByteArrayList{receivedOpen + incomplete} << true << QByteArrayList{"{}"};
        // Connection: close ends the connection after the first reply. The pipelined GET after the
        // body is neither answered nor stored.
        QTest::newRow("extra bytes after Content-Length, connection to close")
            << QByteArrayList{"POST /hook HTTP/1.1\r\nConnection: close\r\nContent-Length: 2\r\n\r\n{}GET /hook "
                              "HTTP/1.1\r\n\r\n"}
            << QByteArrayList{received} << false << QByteArrayList{"{}"};
        QTest::newRow("pipelined pair answered in order")
            << QByteArrayList{"POST /hook HTTP/1.1\r\nContent-Length: 5\r\n\r\nfirstPOST /hook HTTP/1.1\r\n"
                              "Content-Length: 6\r\n\r\nsecond"}
            << QByteArrayList{receivedOpen + received} << false << QByteArrayList{"first", "second"};
        // A 404 keeps the connection open. Its 1-byte body "x" is consumed and never stored, then
        // the chunked "one" and the length-framed "two" are stored in order.
        QTest::newRow("pipelined after a refusal and a chunked body")
            << QByteArrayList{"POST /nobody HTTP/1.1\r\nContent-Length: 1\r\n\r\nx" + chunkedHead
                              + "3\r\none\r\n0\r\n\r\nPOST /hook HTTP/1.1\r\nContent-Length: 3\r\n\r\ntwo"}
            << QByteArrayList{notFoundOpen + receivedOpen + received} << false << QByteArrayList{"one", "two"};
        // More than one round of events serves: the rest wait for the next.
        QTest::newRow("150 pipelined requests answered in order")
            << QByteArrayList{QByteArray("GET /nobody HTTP/1.1\r\n\r\n").repeated(150)
                              + "POST /hook HTTP/1.1\r\nContent-Length: 4\r\n\r\nlast"}
            << QByteArrayList{notFoundOpen.repeated(150) + received} << false << QByteArrayList{"last"};
        // Chunked decides the body, "hi", and then the connection closes. The request pipelined
        // after it is neither answered nor stored.
        QTest::newRow("chunked beside Content-Length: decoded, then closed")
            << QByteArrayList{"POST /hook HTTP/1.1\r\nContent-Length: 40\r\nTransfer-Encoding: chunked\r\n\r\n"
                              "2\r\nhi\r\n0\r\n\r\nPOST /hook HTTP/1.1\r\nContent-Length: 2\r\n\r\nno"}
            << QByteArrayList{received} << false << QByteArrayList{"hi"};
        // 100 bytes were announced and fewer came before the half-close. The reply is 400
        // incomplete, and nothing is stored.
        QTest::newRow("short body, then half-close")
            << QByteArrayList{"POST /hook HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"m\":\"cut short\"}"}
            << QByteArrayList{incomplete} << true << QByteArrayList{};
        QTest::newRow("short chunked body, then half-close")
            << QByteArrayList{chunkedHead + "5\r\nhel"} << QByteArrayList{incomplete} << true << QByteArrayList{};
        // The head carries Expect, so 100 Continue must arrive while the client holds back the
        // body. The final 200 follows the body.
        QTest::newRow("expect, accepted")
            << QByteArrayList{"POST /hook HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n", "hello"}
            << QByteArrayList{continueLine, received} << false << QByteArrayList{"hello"};
        QTest::newRow("expect, chunked, accepted")
            << QByteArrayList{"POST /hook HTTP/1.1\r\nExpect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n",
                              "5\r\nhello\r\n0\r\n\r\n"}
            << QByteArrayList{continueLine, received} << false << QByteArrayList{"hello"};
        // The slug is checked before the body is invited. The reply is 404 at once, with no 100
        // Continue.
        QTest::newRow("expect, unknown slug: 404 at once")
            << QByteArrayList{"POST /nobody HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n"}
            << QByteArrayList{notFound} << false << QByteArrayList{};
        // 10485761 body bytes are over the cap from the head alone. The reply is 413 at once, with
        // no 100 Continue.
        QTest::newRow("expect, length over the cap: 413 at once")
            << QByteArrayList{"POST /hook HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 10485761\r\n\r\n"}
            << QByteArrayList{tooLarge} << false << QByteArrayList{};
        // HTTP/1.0 gets no interim reply. The listener stays silent until "hi" arrives and then
        // answers 200.
        QTest::newRow("expect in HTTP/1.0: no interim reply")
            << QByteArrayList{"POST /hook HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n", "hi"}
            << QByteArrayList{"", received} << false << QByteArrayList{"hi"};
    }

    void framesBodies()
    {
        QFETCH(QByteArrayList, pieces);
        QFETCH(QByteArrayList, answers);
        QFETCH(bool, finishSending);
        QFETCH(QByteArrayList, stored);

        RawClient client(port());
        QVERIFY(client.isConnected());
        // Between pieces the client expects either silence or exactly answers[i].size() bytes. The
        // last answer is read until the listener closes.
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            QVERIFY(client.send(pieces[i]));
            if (i + 1 == pieces.size())
                break;
            if (answers[i].isEmpty())
                QVERIFY(client.staysSilent(30ms));
            else
                QCOMPARE(client.read(answers[i].size()), answers[i]);
        }
        if (finishSending)
            client.finishSending();
        QCOMPARE(client.readToEnd(), answers.last());

        QByteArrayList bodies;
        // Every stored row must belong to "hook". Bodies are compared as UTF-8 bytes in id order.
        for (const Payload &payload : payloads()) {
            QCOMPARE(payload.appId, m_appIds.value("hook"));
            bodies.append(payload.body.toUtf8());
        }
        QCOMPARE(bodies, stored);
    }

    // A sender too slow to finish its request hears why: 408, then the
    // close. Cut short in its header block it is closed for idleness; its
    // body trickling at a fifth of the minimum rate, for its rate, not shed
    // for memory.
    void timesOutSlowSenders_data()
    {
        QTest::addColumn<bool>("trickle");
        QTest::newRow("header block, then silence") << false;
        QTest::newRow("body at 100 B/s against 500 B/s") << true;
    }

    void timesOutSlowSenders()
    {
        QFETCH(bool, trickle);
        // Only one limit is shortened per row, so the other cannot fire first: the body rate
        // period for the trickle, the idle time-out for the stalled head.
        LocalListener::Limits limits;
        if (trickle)
            limits.bodyRatePeriod = 300ms;
        else
            limits.idleTimeout = 300ms;
        // The default minimum body rate is 500 B/s. The trickle of 10 bytes every 100 ms is 100
        // B/s, a fifth of it.
        QCOMPARE(limits.minimumBodyRate, 500);
        LocalListener listener(*m_ingester, 0, limits);
        listener.start();

        RawClient client(listener.boundPort());
        QVERIFY(client.send(trickle ? QByteArray("POST /hook HTTP/1.1\r\nContent-Length: 100000\r\n\r\n")
                                    : QByteArray("POST /hook HTTP/1.1\r\nContent-")));
        std::atomic<bool> stop = false;
        // The sender ends when send() fails once the listener has closed, or when `stop` is set.
        std::thread sender([&] {
            // 10 bytes every 100 ms, until the listener has closed.
            while (trickle && !stop && client.send(QByteArray(10, 't')))
                std::this_thread::sleep_for(100ms);
        });
        // The guard joins the thread even when a failed QCOMPARE returns from the test early.
        auto join = qScopeGuard([&] {
            stop = true;
            sender.join();
        });
        QCOMPARE(client.readToEnd(10s), timedOut);
        const LocalListener::Statistics statistics = listener.statistics();
        // The two causes are counted apart, slowClosed for the rate and idleClosed for silence.
        // Neither counts as shed.
        QCOMPARE(statistics.slowClosed, trickle ? 1u : 0u);
        QCOMPARE(statistics.idleClosed, trickle ? 0u : 1u);
        QCOMPARE(statistics.shed, 0u);
        QCOMPARE(payloads().size(), 0);
    }

    // A signature over a header or the body covers a leading byte order mark,
    // so it reaches the developer's service with the rest: capture, store,
    // read back, forward.
    void forwardsAByteOrderMarkIntact()
    {
        testing::LocalHttpService service;
        WebhookApp app;
        app.name = app.slug = QStringLiteral("signed");
        app.baseRelayId = QStringLiteral("base");
        app.isForwardingEnabled = true;
        app.localUrl = service.url(QStringLiteral("/in")).toString();
        app.createdAt = QDateTime::currentDateTimeUtc();
        m_database->insertApp(app);

        // QByteArrayLiteral keeps the embedded NUL, which a plain C string would end at. Leading
        // mark, UTF-8 and NUL must all arrive unchanged at the local service and in the stored
        // row.
        const QByteArray body = QByteArrayLiteral("\xEF\xBB\xBF{\"a\":\"\xC3\xA9\xF0\x9F\x98\x80\0\"}");
        QCOMPARE(exchange({"POST /signed HTTP/1.1\r\nX-Bom: \xEF\xBB\xBFsig=abc\r\nContent-Length: "
                           + QByteArray::number(body.size()) + "\r\n\r\n" + body}),
                 received);
        QVERIFY(service.waitForRequests(1));
        const testing::RecordedRequest request = service.requests().first();
        // The header value keeps its leading mark too, byte for byte.
        QCOMPARE(request.header("X-Bom"), "\xEF\xBB\xBFsig=abc");
        QCOMPARE(request.body, body);
        const QList<Payload> stored = payloads();
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored[0].body.toUtf8(), body);
    }

    // The body goes from the socket to the database as the bytes that came:
    // UTF-8 of any kind is stored byte for byte as text, small or large (the
    // two are made ready for the ingest on different threads); anything that
    // is not UTF-8, wherever it sits, is refused and nothing is stored.
    void storesBodiesByteForByte_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("isUtf8");
        QTest::addColumn<QString>("eventType"); // null: none

        // The eventType column takes the "type" value of a JSON body. Rows whose body has none
        // expect a null eventType.
        const QByteArray multiByte = "{\"type\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\",\"\xE6\xBC\xA2\":\"\xD7\x90\"}";
        // Nine bytes repeated 20000 times, about 180 KB, large enough to take the large-body path.
        const QByteArray large = "{\"type\":\"big\",\"text\":\""
            + QByteArray("\xC3\xA9\xF0\x9F\x98\x80\xE6\xBC\xA2").repeated(20000) + "\"}";
        QTest::newRow("multi-byte") << multiByte << true << QStringLiteral(u"café 😀");
        // QByteArrayLiteral keeps the NUL inside the body. Blank lines in the body are stored as
        // they are.
        QTest::newRow("mark, NUL, blank lines")
            << QByteArrayLiteral("\xEF\xBB\xBF{\"a\":\"\0\"}\r\n\r\nb") << true << QString();
        QTest::newRow("large multi-byte") << large << true << "big";
        // Each row from here names a way its bytes fail as UTF-8. Every one gets 400 malformed and
        // no row, wherever the bad bytes sit.
        QTest::newRow("invalid byte") << QByteArray("{\"type\":\"a\xFF\"}") << false << QString();
        QTest::newRow("overlong slash") << QByteArray("a\xC0\xAF") << false << QString();
        QTest::newRow("encoded surrogate") << QByteArray("a\xED\xA0\x80") << false << QString();
        QTest::newRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false << QString();
        QTest::newRow("cut at the end") << QByteArray("ok\xE2\x82") << false << QString();
        QTest::newRow("large, cut at the end") << large + "\xC3" << false << QString();
    }

    void storesBodiesByteForByte()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, isUtf8);
        QFETCH(QString, eventType);
        QCOMPARE(
            exchange({"POST /hook HTTP/1.1\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body}),
            isUtf8 ? received : malformed);

        struct Row
        {
            QByteArray body;
            QByteArray type;
            std::optional<QString> eventType;
        };
        const QList<Row> rows = m_database->writer().read([](Connection &db) {
            // typeof(body) is SQLite's storage class. "text" shows the body is stored as TEXT, not
            // as a BLOB.
            Statement statement = db.statement("SELECT body, typeof(body), eventType FROM payload");
            QList<Row> rows;
            while (statement.step()) {
                // bytes() reads each column raw, so the comparison with the sent body is byte for
                // byte.
                rows.append({statement.bytes(0).toByteArray(), statement.bytes(1).toByteArray(),
                             statement.isNull(2) ? std::nullopt : std::optional(statement.text(2))});
            }
            return rows;
        });
        if (!isUtf8) {
            QCOMPARE(rows.size(), 0);
            return;
        }
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].type, "text");
        QCOMPARE(rows[0].body, body);
        QCOMPARE(rows[0].eventType, eventType.isNull() ? std::nullopt : std::optional(eventType));
    }

    // Large requests one after another: a later, shorter one may be read
    // into the memory of an earlier one and must be stored as it came.
    void storesLargeRequestsInTurn()
    {
        // 6 MiB, then 5 MiB plus "tail", then 6 MiB, each on its own connection and under the 10
        // MiB cap. The middle one is shorter than the first, and "tail" marks its end.
        const QList<QByteArray> bodies{QByteArray(6 << 20, 'a'), QByteArray(5 << 20, 'b') + "tail",
                                       QByteArray(6 << 20, 'c')};
        for (const QByteArray &body : bodies) {
            QCOMPARE(exchange({"POST /hook HTTP/1.1\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n"
                               + body}),
                     received);
        }
        const QList<QByteArray> stored = m_database->writer().read([](Connection &db) {
            Statement statement = db.statement("SELECT body FROM payload ORDER BY id");
            QList<QByteArray> rows;
            while (statement.step())
                rows.append(statement.bytes(0).toByteArray());
            return rows;
        });
        QCOMPARE(stored.size(), bodies.size());
        for (qsizetype i = 0; i < bodies.size(); ++i)
            QVERIFY(stored[i] == bodies[i]);
    }

    void capsTheRequestSize_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<QByteArray>("reply");
        // The cap counts the whole request, head plus body: 10485760 bytes is accepted and one
        // more is refused.
        QTest::newRow("exactly the cap") << qsizetype(10485760) << received;
        QTest::newRow("one byte over") << qsizetype(10485761) << tooLarge;
    }

    void capsTheRequestSize()
    {
        QFETCH(qsizetype, size);
        QFETCH(QByteArray, reply);
        // Announces exactly the body that makes the request `size` bytes.
        const QByteArray start = "POST /hook HTTP/1.1\r\nContent-Length: ";
        // The head is start, the digits and 4 bytes of CRLFCRLF. With the 37-byte start, 10485760
        // - 37 - 4 - 8 = 10485711, an 8-digit number as assumed. The QCOMPARE below confirms the
        // total.
        const qsizetype bodySize = size - start.size() - 4 - 8;
        const QByteArray head = start + QByteArray::number(bodySize) + "\r\n\r\n";
        QCOMPARE(head.size() + bodySize, size);

        RawClient client(port());
        QVERIFY(client.isConnected());
        // A thread sends, so readToEnd() can collect a 413 that comes before all of the body has
        // been written.
        std::thread sender([&] {
            client.send(head);
            client.send(QByteArray(bodySize, 'x'));
        });
        const QByteArray answer = client.readToEnd();
        sender.join();
        QCOMPARE(answer, reply);

        const QList<Payload> stored = payloads();
        if (reply == tooLarge) {
            QCOMPARE(stored.size(), 0);
            QCOMPARE(m_listener->statistics().tooLarge, 1u);
        } else {
            QCOMPARE(stored.size(), 1);
            QCOMPARE(stored[0].body.size(), bodySize);
        }
    }

    // A read that fails gets a 400 "bad request" that the reset peer can't
    // read any more; the counter shows it was sent, and nothing is captured.
    void answersReadErrors()
    {
        {
            RawClient client(port());
            QVERIFY(client.isConnected());
            QVERIFY(client.send("POST /hook HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"));
            // Waits until the connection has been accepted, so the reset hits a connection inside
            // its body: 3 of 10 bytes sent.
            QTRY_COMPARE(m_listener->statistics().connections, 1u);
            QVERIFY(client.staysSilent(30ms));
            client.reset();
        }
        // The 400 was sent and counted as a bad request, although the reset peer can no longer
        // read it.
        QTRY_COMPARE(m_listener->statistics().badRequests, 1u);
        QCOMPARE(m_listener->statistics().received, 0u);
        QCOMPARE(payloads().size(), 0);
    }

    void servesIPv4AndIPv6WithCurl_data()
    {
        QTest::addColumn<QString>("host");
        QTest::newRow("IPv4") << "127.0.0.1";
        QTest::newRow("IPv6") << "[::1]";
    }

    void servesIPv4AndIPv6WithCurl()
    {
        QFETCH(QString, host);
        // The IPv6 row is skipped where ::1 cannot be bound. Both rows are skipped where curl is
        // missing.
        if (host.startsWith(u'[') && !loopbackIPv6Works())
            QSKIP("no IPv6 loopback here");
        if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty())
            QSKIP("curl is not installed");

        const QString url = QStringLiteral("http://%1:%2/hook").arg(host).arg(port());
        QProcess curl;
        // -i puts the response head in stdout, so stdout must equal the whole reply. --data-binary
        // sends the 36-byte body unchanged in a POST.
        curl.start(QStringLiteral("curl"),
                   {"-sS", "-i", "--max-time", "20", "-H", "Content-Type: application/json", "-H",
                    "X-GitHub-Event: push", "--data-binary", R"({"zen":"Keep it logically awesome."})", url});
        QVERIFY(curl.waitForFinished(30000));
        QCOMPARE(curl.exitCode(), 0);
        QCOMPARE(curl.readAllStandardOutput(), received);

        const QList<Payload> stored = payloads();
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored[0].appId, m_appIds.value("hook"));
        QCOMPARE(stored[0].method, QStringLiteral("POST"));
        QCOMPARE(stored[0].body, QStringLiteral(R"({"zen":"Keep it logically awesome."})"));
        const HeaderMap headers = stored[0].parsedHeaders();
        QCOMPARE(headers.value("X-GitHub-Event"), QStringLiteral("push"));
        // Host holds the address as given in the URL, brackets included for IPv6, with the
        // listener's port.
        QCOMPARE(headers.value("Host"), QStringLiteral("%1:%2").arg(host).arg(port()));
        QCOMPARE(headers.value("Content-Length"), QStringLiteral("36"));
        // The event type of a request without a JSON "type" comes from its X-GitHub-Event header.
        QCOMPARE(stored[0].eventType, std::optional<QString>(QStringLiteral("push")));
        const qint64 age = stored[0].receivedAt.msecsTo(QDateTime::currentDateTimeUtc());
        // receivedAt must be at most a minute old and not in the future.
        QVERIFY2(age >= 0 && age < 60000, qPrintable(QString::number(age)));
    }

    void startsAndStops()
    {
        LocalListener listener(*m_ingester, 0);
        QSignalSpy changes(&listener, &LocalListener::isRunningChanged);
        // A listener that was never started is not running and reports port 0.
        QVERIFY(!listener.isRunning());
        QCOMPARE(listener.boundPort(), 0);

        listener.start();
        QVERIFY(listener.isRunning());
        const quint16 bound = listener.boundPort();
        QVERIFY(bound != 0);
        // A second start() while listening keeps the same port and emits no second
        // isRunningChanged.
        listener.start(); // already listening: nothing changes
        QCOMPARE(listener.boundPort(), bound);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.at(0).at(0).toBool(), true);

        listener.stop();
        QVERIFY(!listener.isRunning());
        QCOMPARE(changes.size(), 2);
        QCOMPARE(changes.at(1).at(0).toBool(), false);
        listener.stop(); // stored silently: no second notification
        QCOMPARE(changes.size(), 2);
        // After stop() the old port no longer accepts connections.
        QVERIFY(!RawClient(bound).isConnected());

        // A restart binds anew with port 0, so the client takes boundPort() again.
        listener.start();
        QVERIFY(listener.isRunning());
        RawClient client(listener.boundPort());
        QVERIFY(client.send("GET / HTTP/1.1\r\n\r\n"));
        QCOMPARE(client.readToEnd(), notFound);
    }

    void reportsAPortInUse()
    {
        // Asks for the port the first listener already holds, so binding fails.
        LocalListener second(*m_ingester, port());
        QSignalSpy changes(&second, &LocalListener::isRunningChanged);
        const QByteArray output = capturedStandardOutput([&] { second.start(); });
        // The failure is written to stdout as exactly one line, with the system's own message. No
        // state changes and no signal is emitted.
        QVERIFY2(output.startsWith("LocalListener failed to start: "), output.constData());
        QVERIFY2(output.contains("Address already in use"), output.constData());
        QVERIFY(output.endsWith('\n'));
        QCOMPARE(output.count('\n'), 1);
        QVERIFY(!second.isRunning());
        QCOMPARE(second.boundPort(), 0);
        QCOMPARE(changes.size(), 0);
        // The first listener still serves.
        QCOMPARE(exchange({"GET / HTTP/1.1\r\n\r\n"}), notFound);
    }

    void acceptedConnectionsOutliveStop()
    {
        RawClient client(port());
        QVERIFY(client.send("POST /hook HTTP/1.1\r\nContent-Length: 4\r\n\r\nab"));
        QTRY_COMPARE(m_listener->statistics().connections, 1u);
        // stop() ends only the accepting. The connection accepted before it still gets its last
        // two body bytes read, a reply, and a stored row.
        m_listener->stop();
        QVERIFY(client.send("cd"));
        QCOMPARE(client.readToEnd(), received);
        QCOMPARE(payloads().size(), 1);
    }

    void destructionDropsOpenConnectionsSilently()
    {
        RawClient client(port());
        QVERIFY(client.send("POST /hook HTTP/1.1\r\nContent-Length: 4\r\n\r\nab"));
        QTRY_COMPARE(m_listener->statistics().connections, 1u);
        // Destroying the listener closes its open connections without a reply. The client reads
        // only end of file.
        m_listener.reset();
        QCOMPARE(client.readToEnd(), QByteArray());
    }

    // A connection that sends nothing is closed after the idle time-out (with
    // 408 once it has sent part of a request); one whose bytes keep coming is
    // never cut, however long it takes.
    void closesIdleConnections()
    {
        LocalListener::Limits limits;
        limits.idleTimeout = 300ms;
        LocalListener listener(*m_ingester, 0, limits);
        listener.start();
        QVERIFY(listener.isRunning());

        // Three clients: idle sends nothing, halfHeader sends part of a head, and slow sends a
        // whole request in a trickle.
        RawClient idle(listener.boundPort());
        RawClient halfHeader(listener.boundPort());
        QVERIFY(halfHeader.send("POST /hook HTTP/1.1\r\n"));
        RawClient slow(listener.boundPort());
        const QByteArray request = "POST /hook HTTP/1.1\r\nContent-Length: 4\r\n\r\nslow";
        // The gaps are what is under test: twelve pieces, each gap well under
        // the time-out, all of them twice as long.
        std::thread trickle([&] {
            // step = ceil(46 / 12) = 4 for this 46-byte request. That gives twelve pieces 50 ms
            // apart, about 600 ms in all, against the 300 ms time-out.
            const qsizetype step = (request.size() + 11) / 12;
            for (qsizetype at = 0; at < request.size(); at += step) {
                slow.send(QByteArrayView(request).sliced(at, qMin(step, request.size() - at)));
                std::this_thread::sleep_for(50ms);
            }
        });
        const auto sent = std::chrono::steady_clock::now();
        // The idle client sent nothing, so it gets no 408, only end of file. The half-sent head
        // gets 408.
        QCOMPARE(idle.readToEnd(5s), QByteArray());
        QCOMPARE(halfHeader.readToEnd(5s), timedOut);
        const auto closedAfter = std::chrono::steady_clock::now() - sent;
        // Closed no sooner than the 300 ms time-out, less 50 ms of slack.
        QVERIFY(closedAfter >= 250ms);
        QCOMPARE(slow.readToEnd(), received);
        trickle.join();
        // idle and halfHeader count as idle closures. The slow client was never cut, so its
        // request is the one stored row.
        QCOMPARE(listener.statistics().idleClosed, 2u);
        QCOMPARE(payloads().size(), 1);
    }

    // At the connection cap a new connection is still served: the one idle
    // the longest is closed to make room, the others are left alone.
    void evictsTheLongestIdleAtTheCap()
    {
        LocalListener::Limits limits;
        limits.maxConnections = 4;
        LocalListener listener(*m_ingester, 0, limits);
        // Two worker threads, so the four idle connections and the normal one are served by few
        // threads.
        listener.setWorkerCount(2);
        listener.start();
        QCOMPARE(listener.statistics().maxConnections, 4);

        // Each sends a byte, read (and held in the byte budget) before the
        // next one connects: their last reads come in this order.
        std::vector<std::unique_ptr<RawClient>> idle;
        for (int i = 0; i < 4; ++i) {
            idle.push_back(std::make_unique<RawClient>(listener.boundPort()));
            QVERIFY(idle.back()->send("P"));
            // peakBudgetBytes rising by one per client shows each byte was read before the next
            // client connects. That fixes the order of their last reads.
            QTRY_COMPARE(listener.statistics().peakBudgetBytes, qint64(i + 1));
        }
        // The first has sent another byte since: the second is now the idlest.
        QVERIFY(idle[0]->send("O"));
        QTRY_COMPARE(listener.statistics().peakBudgetBytes, qint64(5));

        RawClient normal(listener.boundPort());
        QVERIFY(normal.send("POST /hook HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi"));
        QCOMPARE(normal.readToEnd(), received);
        // The evicted second client gets end of file without any reply.
        QCOMPARE(idle[1]->readToEnd(5s), QByteArray());
        for (int i : {0, 2, 3})
            QVERIFY2(idle[size_t(i)]->staysSilent(100ms), qPrintable(QString::number(i)));
        QCOMPARE(listener.statistics().evicted, 1u);
    }

    // Start raises the soft descriptor limit to the hard one and keeps the
    // connection cap below it.
    void raisesTheDescriptorLimit()
    {
        rlimit before{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &before), 0);
        // The test lowers the soft limit to 512 and needs room above it, so it skips where the
        // hard limit is infinite or below 600.
        if (before.rlim_max == RLIM_INFINITY || before.rlim_max < 600)
            QSKIP("needs a finite hard descriptor limit of at least 600");
        rlimit lowered = before;
        lowered.rlim_cur = 512;
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        // Puts the soft limit back after the test, whatever the outcome.
        auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &before); });

        LocalListener::Limits limits;
        // Asking for int's maximum makes the descriptor limit, not this setting, decide the cap.
        limits.maxConnections = std::numeric_limits<int>::max();
        LocalListener listener(*m_ingester, 0, limits);
        listener.start();
        rlimit after{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &after), 0);
        QCOMPARE(after.rlim_cur, before.rlim_max);
        const int cap = listener.statistics().maxConnections;
        // A cap above the old soft limit of 512 shows the raised limit was used. At least
        // minimumReservedDescriptors stay free below it.
        QVERIFY2(cap > 512 && cap <= int(after.rlim_cur) - LocalListener::minimumReservedDescriptors,
                 qPrintable(QString::number(cap)));
    }

    // Request bytes held in memory (read, waiting or being stored) share one
    // budget, charged with what arrived: once it is spent, a connection is
    // not read until stored rows free some. Its request is still answered
    // then.
    void holdsReadingBackWhenTheByteBudgetIsSpent()
    {
        // Five requests of 100 KiB body each against a 256 KiB budget. Two whole requests take
        // about 200 KiB, so the third crosses the budget as the overdraft and the rest wait.
        constexpr qsizetype bodySize = 100 * 1024;
        LocalListener::Limits limits;
        limits.requestByteBudget = 256 * 1024;
        LocalListener listener(*m_ingester, 0, limits);
        listener.start();

        // Hold the writer, so no row is stored and the budget stays taken.
        HeldWriter writer(*m_database);

        const QByteArray request = "POST /hook HTTP/1.1\r\nContent-Length: " + QByteArray::number(bodySize) + "\r\n\r\n"
            + QByteArray(bodySize, 'b');
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < 5; ++i) {
            clients.push_back(std::make_unique<RawClient>(listener.boundPort()));
            QVERIFY(clients.back()->send(request));
        }
        // Some fit the budget, one reads on as the one overdraft, the rest
        // wait; none is answered before its row is stored.
        QTRY_VERIFY(listener.statistics().budgetWaits >= 1);
        QVERIFY(clients.front()->staysSilent(100ms));
        QVERIFY(listener.statistics().pendingIngests >= 2);
        QVERIFY(listener.statistics().pendingIngests < 5);
        // The peak may pass the budget by one whole request, the overdraft, plus four reads of
        // maxReadSize that can be in flight.
        constexpr qint64 oneReadPerWorker = 4 * HTTPRequestCollector::maxReadSize;
        QVERIFY2(listener.statistics().peakBudgetBytes <= limits.requestByteBudget + request.size() + oneReadPerWorker,
                 qPrintable(QString::number(listener.statistics().peakBudgetBytes)));

        // Once the writer is free, stored rows return their bytes to the budget. Every waiting
        // connection is then read and answered, and all five rows are stored.
        writer.release();
        for (auto &client : clients)
            QCOMPARE(client->readToEnd(), received);
        QCOMPARE(payloads().size(), 5);
        QVERIFY(drained(listener));
    }

    // Payloads stored and waiting for a forward to a local service that
    // never answers don't count against the bound of unstored requests:
    // capture goes on. Their own bound pauses accepting when reached.
    void keepsCapturingWhileTheLocalServiceIsStopped()
    {
        // Listens and never accepts: each forward waits out its limit.
        const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        auto closeSilent = qScopeGuard([silent] { ::close(silent); });
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        QCOMPARE(::bind(silent, reinterpret_cast<sockaddr *>(&address), length), 0);
        // Bound to port 0, the kernel picks the port, and getsockname() writes it back into
        // `address` for the app's local URL.
        QCOMPARE(::listen(silent, 64), 0);
        QCOMPARE(::getsockname(silent, reinterpret_cast<sockaddr *>(&address), &length), 0);

        WebhookApp app;
        app.name = app.slug = QStringLiteral("forwarded");
        app.baseRelayId = QStringLiteral("base");
        app.createdAt = QDateTime::currentDateTimeUtc();
        app.isForwardingEnabled = true;
        app.localUrl = QStringLiteral("http://127.0.0.1:%1/hook").arg(ntohs(address.sin_port));
        m_database->insertApp(app);

        // Each forward waits up to 3 s for the silent service before it fails.
        HTTPForwarder forwarder(3s);
        PayloadIngester ingester(*m_database, forwarder);
        LocalListener::Limits limits;
        // Only two unstored ingests are allowed, yet six requests pass one after another. Once
        // stored, a request counts as awaiting its forward, no longer as unstored.
        limits.maxUnstoredIngests = 2;
        limits.maxAwaitingForward = 6;
        LocalListener listener(ingester, 0, limits);
        listener.start();

        const QByteArray request = "POST /forwarded HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}";
        for (int i = 0; i < 6; ++i) {
            RawClient client(listener.boundPort());
            QVERIFY(client.send(request));
            QCOMPARE(client.readToEnd(), received);
        }
        // All six forwards hang at once, reaching their bound of 6 exactly, while no request waits
        // for its row.
        QTRY_COMPARE(listener.statistics().awaitingForward, 6);
        QCOMPARE(listener.statistics().unstoredIngests, 0);
        // Every request was answered and stored while its forward still hung.
        for (const Payload &payload : payloads())
            QCOMPARE(payload.forwardStatus, std::nullopt);

        // The forward bound is reached: the next connection waits in the
        // backlog until forwards end (stored as failures), then is answered.
        RawClient waiting(listener.boundPort());
        QVERIFY(waiting.send(request));
        // With the forward bound reached, the seventh connection is not served. Its answer comes
        // only after the hanging forwards fail and free the bound.
        QVERIFY(waiting.staysSilent(300ms));
        QCOMPARE(waiting.readToEnd(), received);
        QVERIFY(drained(listener, 30s));
        const QList<Payload> stored = payloads();
        QCOMPARE(stored.size(), 7);
        for (const Payload &payload : stored)
            QCOMPARE(payload.forwardStatus, std::optional<qint64>(-1));
    }

    // While the bound of requests waiting for their rows is reached,
    // connections wait in the backlog; nothing is answered before it is
    // stored, and nothing is lost once the database catches up.
    void pausesAcceptingWhileIngestsAreBounded()
    {
        constexpr int bound = 4;
        constexpr int clients = 12;
        LocalListener listener(*m_ingester, 0);
        // At most four requests may wait for their rows, against twelve clients.
        listener.setMaxPendingIngests(bound);
        listener.setWorkerCount(2);
        listener.start();
        QVERIFY(listener.isRunning());

        // Hold the writer, so every ingest waits for it.
        HeldWriter writer(*m_database);

        const QByteArray request = "POST /hook HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi";
        std::vector<std::unique_ptr<RawClient>> waiting;
        for (int i = 0; i < clients; ++i) {
            waiting.push_back(std::make_unique<RawClient>(listener.boundPort()));
            QVERIFY(waiting.back()->isConnected()); // accepted, or taken by the kernel's backlog
            QVERIFY(waiting.back()->send(request));
            // After the fourth client sends, waits until all four are pending, so every later
            // connection meets the bound.
            if (i == bound - 1)
                QTRY_COMPARE(listener.statistics().pendingIngests, bound);
        }
        QVERIFY(waiting.front()->staysSilent(200ms));
        QCOMPARE(listener.statistics().pendingIngests, bound);
        // Only the four pending connections were accepted; the other eight wait in the kernel's
        // backlog.
        QCOMPARE(listener.statistics().connections, quint64(bound));
        QVERIFY(listener.statistics().acceptPauses >= 1);

        writer.release();
        for (auto &client : waiting)
            QCOMPARE(client->readToEnd(), received);

        const LocalListener::Statistics statistics = listener.statistics();
        // After the release every client is answered and every request stored: all twelve counted
        // as received.
        QCOMPARE(statistics.received, quint64(clients));
        QVERIFY(statistics.peakPendingIngests >= bound);
        QCOMPARE(payloads().size(), clients);
        QVERIFY(drained(listener));
    }

    // The reply waits for the commit that holds the row, and rows that wait
    // together are committed together.
    void repliesOnceTheRowIsCommitted()
    {
        int commits = 0;
        // Counts change notifications for payload rows. Fewer than 20 notifications for 20 rows
        // shows rows that waited together were committed together.
        const int listenerId = m_database->writer().addRowChangeListener(
            QStringLiteral("payload"), [&commits](const DatabasePool::RowChanges &) { ++commits; });
        auto removeListener = qScopeGuard([&] { m_database->writer().removeChangeListener(listenerId); });
        constexpr int clients = 20;
        const QByteArray request = "POST /hook HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi";
        std::vector<std::unique_ptr<RawClient>> waiting;
        {
            // Leaving this scope destroys the HeldWriter, which releases the writer so the queued
            // rows commit.
            HeldWriter writer(*m_database);
            for (int i = 0; i < clients; ++i) {
                waiting.push_back(std::make_unique<RawClient>(port()));
                QVERIFY(waiting.back()->send(request));
            }
            QTRY_COMPARE(m_listener->statistics().pendingIngests, clients);
            QVERIFY(waiting.front()->staysSilent(100ms));
            QCOMPARE(payloads().size(), 0);
        }
        for (auto &client : waiting)
            QCOMPARE(client->readToEnd(), received);
        QCOMPARE(payloads().size(), clients);
        QVERIFY2(commits < clients, qPrintable(QString::number(commits)));
    }

    // A row that can't be stored gets 503 with Retry-After, never a 200 for
    // nothing; the cause is logged once per episode, and capture resumes by
    // itself once the cause is gone.
    void refusesWhatCannotBeStored_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("logged");
        QTest::newRow("database that cannot grow") << "full"
                                                   << "database or disk is full";
        QTest::newRow("lock held past the wait") << "locked"
                                                 << "database is locked";
    }

    void refusesWhatCannotBeStored()
    {
        QFETCH(QString, cause);
        QFETCH(QString, logged);
        // Its own database, with a short wait for the other program's lock.
        AppDatabase database(m_home.filePath(QStringLiteral("refuses-%1/velquist.sqlite").arg(cause)), 200ms);
        WebhookApp app;
        app.name = app.slug = QStringLiteral("hook");
        app.baseRelayId = QStringLiteral("base");
        app.createdAt = QDateTime::currentDateTimeUtc();
        database.insertApp(app);
        PayloadIngester ingester(database);
        LocalListener listener(ingester, 0);
        listener.start();
        const auto post = [&](const QByteArray &body) {
            RawClient client(listener.boundPort());
            client.send("POST /hook HTTP/1.1\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n"
                        + body);
            return client.readToEnd();
        };
        const auto storedBodies = [&] {
            return database.writer().read([](Connection &db) {
                Statement statement = db.statement("SELECT body FROM payload ORDER BY id");
                QList<QByteArray> bodies;
                while (statement.step())
                    bodies.append(statement.bytes(0).toByteArray());
                return bodies;
            });
        };
        // A row stored before the cause is applied, to check later that only the refused bodies
        // are missing.
        QCOMPARE(post("before"), received);

        LogLines log("velquist.capture");
        std::optional<Connection> otherProgram;
        // "full" caps max_page_count at the current page count, so the file cannot grow for the 20
        // KiB bodies. "locked" opens a second connection that takes a write lock with BEGIN
        // IMMEDIATE and holds it past the 200 ms wait.
        if (cause == u"full") {
            database.writer().writeWithoutTransaction([](Connection &db) {
                Statement pages = db.statement("PRAGMA page_count");
                pages.step();
                db.prepare("PRAGMA max_page_count = " + QByteArray::number(pages.int64(0))).step();
            });
        } else {
            otherProgram = Connection::open(database.writer().path(), Connection::OpenMode::readWrite);
            otherProgram->execute("BEGIN IMMEDIATE");
        }
        // Three refusals, each a 503 and counted, but only one warning for the whole episode.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(post(QByteArray(20 * 1024, char('a' + i))), unavailable);
        QCOMPARE(listener.statistics().unavailable, 3u);
        const QStringList warnings = log.lines(QtWarningMsg);
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().contains(logged), qPrintable(warnings.first()));

        // Removes the cause: the other connection rolls back, or max_page_count is raised to
        // 1073741823 again.
        if (otherProgram)
            otherProgram->execute("ROLLBACK");
        else
            database.writer().writeWithoutTransaction(
                [](Connection &db) { db.prepare("PRAGMA max_page_count = 1073741823").step(); });
        // Capture resumes by itself: "after" is stored beside "before", and none of the refused
        // bodies is.
        QCOMPARE(post("after"), received);
        QCOMPARE(storedBodies(), (QList<QByteArray>{"before", "after"}));
        // Still one warning, and one info line in the category by now.
        QCOMPARE(log.lines(QtWarningMsg).size(), 1);
        QCOMPARE(log.lines(QtInfoMsg).size(), 1);
        QVERIFY(drained(listener));
    }

    // Slow senders hold no budget for what they only announced, keep no
    // connection past the minimum body rate, and give up their bytes first
    // when the budget runs out: a normal request is answered all the same.
    void slowSendersDoNotHoldTheListener_data()
    {
        QTest::addColumn<qsizetype>("sentEach"); // body bytes each slow sender sends, then stalls
        QTest::addColumn<bool>("shortRatePeriod");
        // In the first row each of the 64 senders announces 10 MB and sends one byte. In the
        // second each sends 8 KiB, 512 KiB in all against a 256 KiB budget, with a 200 ms rate
        // period so they soon count as too slow.
        QTest::newRow("10 MB announced, a byte sent") << qsizetype(1) << false;
        QTest::newRow("the budget sent, then silence") << qsizetype(8 * 1024) << true;
    }

    void slowSendersDoNotHoldTheListener()
    {
        QFETCH(qsizetype, sentEach);
        QFETCH(bool, shortRatePeriod);
        constexpr int slowSenders = 64;
        LocalListener::Limits limits;
        limits.requestByteBudget = 256 * 1024;
        if (shortRatePeriod)
            limits.bodyRatePeriod = 200ms;
        LocalListener listener(*m_ingester, 0, limits);
        listener.setWorkerCount(2);
        listener.start();

        std::vector<std::unique_ptr<RawClient>> slow;
        for (int i = 0; i < slowSenders; ++i) {
            slow.push_back(std::make_unique<RawClient>(listener.boundPort()));
            QVERIFY(slow.back()->send("POST /hook HTTP/1.1\r\nContent-Length: 10000000\r\n\r\n"
                                      + QByteArray(sentEach, 's')));
        }
        // All 64 slow connections are open before the normal request connects.
        QTRY_COMPARE(listener.statistics().openConnections, slowSenders);

        const QByteArray body(1024, 'n');
        RawClient normal(listener.boundPort());
        QVERIFY(normal.send("POST /hook HTTP/1.1\r\nContent-Length: 1024\r\n\r\n" + body));
        QCOMPARE(normal.readToEnd(), received);
        const QList<Payload> stored = payloads();
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored[0].body.toUtf8(), body);

        const LocalListener::Statistics statistics = listener.statistics();
        if (shortRatePeriod) {
            // The slow ones went: shed without a reply, or told 408 for their rate.
            QVERIFY(statistics.slowClosed + statistics.shed >= 1);
            for (RawClient *sender : {slow.front().get(), slow.back().get()}) {
                const QByteArray answer = sender->readToEnd(5s);
                QVERIFY2(answer.isEmpty() || answer == timedOut, answer.constData());
            }
        } else {
            // One byte each charges only 64 bytes against the budget, not the 10 MB they
            // announced, so the budget never runs out and nothing waits.
            QCOMPARE(statistics.budgetWaits, 0u);
            // The normal connection is closed after its reply went out, on
            // the worker's thread: it may still count for a moment.
            QTRY_COMPARE(listener.statistics().openConnections, slowSenders);
        }
    }

    // drain() tells, by its signal, when every ingest has ended, or that the
    // deadline came first.
    void drainReportsTheEndOfIngests_data()
    {
        QTest::addColumn<std::chrono::milliseconds>("deadline");
        QTest::addColumn<bool>("allEnded");
        // A 1 s forward limit ends well inside a 20 s deadline, while a 50 ms deadline passes
        // before it.
        QTest::newRow("forwards end in time") << std::chrono::milliseconds(20s) << true;
        QTest::newRow("deadline first") << std::chrono::milliseconds(50ms) << false;
    }

    void drainReportsTheEndOfIngests()
    {
        QFETCH(std::chrono::milliseconds, deadline);
        QFETCH(bool, allEnded);
        // Listens and never accepts: each forward waits out its limit.
        const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        auto closeSilent = qScopeGuard([silent] { ::close(silent); });
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        QCOMPARE(::bind(silent, reinterpret_cast<sockaddr *>(&address), length), 0);
        QCOMPARE(::listen(silent, 8), 0);
        QCOMPARE(::getsockname(silent, reinterpret_cast<sockaddr *>(&address), &length), 0);
        // Points the "hook" app at the silent listener and enables forwarding, so the one stored
        // payload's forward hangs.
        m_database->writer().write([&](Connection &db) {
            db.statement("UPDATE app SET localUrl = ?, isForwardingEnabled = 1 WHERE slug = 'hook'")
                .bindAll(QStringLiteral("http://127.0.0.1:%1/in").arg(ntohs(address.sin_port)))
                .execute();
        });
        HTTPForwarder forwarder(1s);
        PayloadIngester ingester(*m_database, forwarder);
        LocalListener listener(ingester, 0);
        listener.start();
        RawClient client(listener.boundPort());
        QVERIFY(client.send("POST /hook HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}"));
        QCOMPARE(client.readToEnd(), received);
        RawClient unfinished(listener.boundPort());
        QVERIFY(unfinished.send("POST /hook HTTP/1.1\r\nContent-Length: 2\r\n\r\n{"));
        // The second connection has sent only one of its two body bytes, so it stays open through
        // the drain.
        QTRY_COMPARE(listener.statistics().openConnections, 1);

        QSignalSpy done(&listener, &LocalListener::drained);
        listener.drain(deadline);
        // drain() stops listening at once. The unfinished connection is closed without a reply.
        QVERIFY(!listener.isRunning());
        QCOMPARE(unfinished.readToEnd(), QByteArray()); // closed without a reply
        QVERIFY(done.wait(30000));
        QCOMPARE(done.size(), 1);
        QCOMPARE(done.first().first().toBool(), allEnded);
        if (!allEnded)
            QVERIFY(drained(listener)); // the forward still ends, and says so
        QCOMPARE(payloads().size(), 1);
        // The one stored row's forward ended as a failure, -1.
        QCOMPARE(payloads().first().forwardStatus, std::optional<qint64>(-1));
    }
};

QTEST_GUILESS_MAIN(TestLocalListener)
#include "tst_local_listener.moc"
