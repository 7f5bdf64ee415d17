// SPDX-License-Identifier: MIT
#include "net/curl_session.h"

#include "net/later_deleter.h"
#include "net/net_log.h"

#include <QHash>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

#include <curl/curl.h>

#include <coroutine>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace velquist::net {

namespace {

// curl_global_init runs once per process through call_once, however many sessions are made or on
// however many threads.
void initializeCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Where one request's answer is handed to the coroutine that waits for it.
class Completion
{
public:
    // A one-shot hand-off. If deliver comes first, await_ready sees the response and the coroutine
    // never suspends; if the coroutine suspends first, deliver resumes the stored handle itself.
    Completion() = default;
    Completion(const Completion &) = delete;

    // What the waiting coroutine awaits: QCoro copies what it is given to
    // await, so it gets a handle on the completion, not the completion.
    struct Awaiter
    {
        Completion &completion;
        bool await_ready() const noexcept { return completion.m_response.has_value(); }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { completion.m_waiter = waiter; }
        // The response is moved out, so each delivery is read once.
        Response await_resume() { return std::move(*completion.m_response); }
    };
    Awaiter operator co_await() { return Awaiter{*this}; }

    void deliver(Response response)
    {
        m_response = std::move(response);
        // std::exchange clears the handle before resuming, and nothing of this object is touched
        // after resume(): resuming can run send() to its end and destroy the Transfer that holds
        // this Completion.
        if (const std::coroutine_handle<> waiter = std::exchange(m_waiter, {}))
            waiter.resume();
    }

private:
    std::optional<Response> m_response;
    std::coroutine_handle<> m_waiter;
};

// One request on the wire: the easy handle and everything it points into.
struct Transfer
{
    // libcurl keeps raw pointers to headerList, body, errorText and this Transfer (as callback
    // data) until the easy handle is cleaned up, so a Transfer is never copied and stays in place
    // while the handle is in use.
    Transfer() : easy(curl_easy_init()) {}
    ~Transfer()
    {
        curl_easy_cleanup(easy);
        curl_slist_free_all(headerList);
    }
    Transfer(const Transfer &) = delete;

    CURL *easy;
    curl_slist *headerList = nullptr;
    QUrl url;
    QByteArray body; // sent from here, so it must live as long as the handle
    QByteArray responseBody;
    bool oversized = false;
    QList<QPair<QByteArray, QByteArray>> responseHeaders;
    // Zero-filled so failureText can tell whether libcurl wrote a message.
    char errorText[CURL_ERROR_SIZE] = {};
    // Released later: its timeout may be what ends the transfer.
    std::unique_ptr<QTimer, LaterDeleter> deadline{new QTimer};
    Completion completion;
};

bool sameName(const QByteArray &a, const char *b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Header fields as Qt's network access reports them: a repeated name once, in
// its first place, its values joined (Set-Cookie by line breaks).
void addResponseField(QList<QPair<QByteArray, QByteArray>> &fields, QByteArray name, QByteArray value)
{
    // Linear scan that keeps the first spelling of the name. For example, "Accept: a" then
    // "accept: b" gives one field Accept with "a, b", and two Set-Cookie lines give "x=1\ny=2".
    for (auto &[known, values] : fields) {
        if (known.compare(name, Qt::CaseInsensitive) == 0) {
            values += (sameName(name, "set-cookie") ? "\n" : ", ") + value;
            return;
        }
    }
    fields.append({std::move(name), std::move(value)});
}

// libcurl calls this for every header line, including each status line and the blank line that
// ends a block. Returning the full length tells libcurl the line was taken.
size_t onHeaderLine(char *data, size_t size, size_t count, void *context)
{
    auto &transfer = *static_cast<Transfer *>(context);
    const size_t length = size * count;
    QByteArray line(data, qsizetype(length));
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.startsWith("HTTP/")) {
        // A new answer: an interim one (100 Continue) came before.
        transfer.responseHeaders.clear();
    } else if (!line.isEmpty() && (line.front() == ' ' || line.front() == '\t')) {
        if (!transfer.responseHeaders.isEmpty())
            transfer.responseHeaders.last().second += ' ' + line.trimmed();
    } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
        addResponseField(transfer.responseHeaders, line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    return length;
}

size_t onBody(char *data, size_t size, size_t count, void *context)
{
    auto &transfer = *static_cast<Transfer *>(context);
    const size_t length = size * count;
    transfer.responseBody.append(data, qsizetype(length));
    // The bound is checked after appending, so the buffer may pass kMaxResponseBytes by up to one
    // chunk before it is cut back.
    if (transfer.responseBody.size() > kMaxResponseBytes) {
        transfer.oversized = true;
        transfer.responseBody.truncate(kMaxResponseBytes);
        qCDebug(lcNet) << "response from" << transfer.url << "cut at" << kMaxResponseBytes << "bytes";
        // Returning less than the given length makes libcurl end the transfer with
        // CURLE_WRITE_ERROR, which responseOf treats as a complete answer when oversized is set.
        return 0; // ends the transfer
    }
    return length;
}

// The failure texts of Qt's network access where one exists, so results read
// the same whichever sender made them.
QString failureText(CURLcode code, const Transfer &transfer)
{
    long osError = 0;
    // The OS error number is read only so that a failed connect can report the system's message;
    // without one it falls through to libcurl's text.
    curl_easy_getinfo(transfer.easy, CURLINFO_OS_ERRNO, &osError);
    switch (code) {
    case CURLE_COULDNT_CONNECT:
        if (osError != 0)
            return QString::fromLocal8Bit(std::strerror(int(osError)));
        break;
    case CURLE_COULDNT_RESOLVE_HOST:
        return QStringLiteral("Host %1 not found").arg(transfer.url.host());
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        return QStringLiteral("Connection closed");
    case CURLE_OPERATION_TIMEDOUT:
        return QStringLiteral("The request timed out.");
    case CURLE_UNSUPPORTED_PROTOCOL:
        return QStringLiteral("Protocol \"%1\" is unknown").arg(transfer.url.scheme());
    default:
        break;
    }
    // libcurl's per-transfer message is preferred to the generic text for the code.
    return transfer.errorText[0] != '\0' ? QString::fromUtf8(transfer.errorText)
                                         : QString::fromUtf8(curl_easy_strerror(code));
}

// Maps libcurl codes to the QNetworkReply errors the Qt path reports, so callers compare one set
// of values; any unlisted code becomes UnknownNetworkError.
QNetworkReply::NetworkError networkError(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_CONNECT:
        return QNetworkReply::ConnectionRefusedError;
    case CURLE_COULDNT_RESOLVE_HOST:
        return QNetworkReply::HostNotFoundError;
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        return QNetworkReply::RemoteHostClosedError;
    case CURLE_OPERATION_TIMEDOUT:
        return QNetworkReply::TimeoutError;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return QNetworkReply::ProtocolUnknownError;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
        return QNetworkReply::SslHandshakeFailedError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

// The header lines libcurl is given: the request's own, with an empty value
// as "Name;" (libcurl drops "Name:"), and libcurl's own fields that the
// request does not carry (Accept, Expect, a form Content-Type) switched off.
curl_slist *headerLines(const QNetworkRequest &request)
{
    curl_slist *lines = nullptr;
    for (const QByteArray &name : request.rawHeaderList()) {
        const QByteArray value = request.rawHeader(name);
        // curl_slist_append copies the string, so the temporary QByteArray may go right away.
        lines = curl_slist_append(lines, (value.isEmpty() ? name + ';' : name + ": " + value).constData());
    }
    // A name the request already carries, even with an empty value, was added above and gets no
    // switch-off line.
    for (const char *own : {"Accept", "Expect", "Content-Type"}) {
        if (!request.hasRawHeader(own))
            lines = curl_slist_append(lines, (QByteArray(own) + ':').constData());
    }
    return lines;
}

} // namespace

// Bridges libcurl's multi socket interface to the Qt event loop. libcurl reports through onSocket
// which sockets to watch and through onTimer when to call back; socket notifiers and the
// single-shot timer call act, which drives libcurl and hands finished transfers over.
struct CurlSession::Private
{
    explicit Private(CurlSession &owner) : q(owner), multi(curl_multi_init())
    {
        curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Private::onSocket);
        curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Private::onTimer);
        curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
        curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, 6L);
        timer.setSingleShot(true);
        // On timeout libcurl is told to handle its own timers, not any socket.
        QObject::connect(&timer, &QTimer::timeout, &q, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    }

    ~Private() { curl_multi_cleanup(multi); }

    struct Watch
    {
        std::unique_ptr<QSocketNotifier> read;
        std::unique_ptr<QSocketNotifier> write;
    };

    static int onSocket(CURL *, curl_socket_t socket, int what, void *context, void *)
    {
        static_cast<Private *>(context)->watch(socket, what);
        return 0;
    }

    static int onTimer(CURLM *, long milliseconds, void *context)
    {
        auto &self = *static_cast<Private *>(context);
        // A negative value means libcurl wants no callback. Zero starts the timer for the next
        // turn of the event loop.
        if (milliseconds < 0)
            self.timer.stop();
        else
            self.timer.start(int(milliseconds));
        return 0;
    }

    void watch(curl_socket_t socket, int what)
    {
        // operator[] makes an empty entry the first time libcurl names a socket.
        Watch &entry = watches[socket];
        const auto notifier = [&](std::unique_ptr<QSocketNotifier> &slot, QSocketNotifier::Type type, bool wanted,
                                  int event) {
            if (!wanted) {
                if (slot) {
                    // May be inside its own signal right now.
                    slot->setEnabled(false);
                    slot.release()->deleteLater();
                }
                return;
            }
            // A notifier is made once per socket and direction and kept while libcurl still wants
            // that direction.
            if (!slot) {
                slot = std::make_unique<QSocketNotifier>(qintptr(socket), type);
                QObject::connect(slot.get(), &QSocketNotifier::activated, &q,
                                 [this, socket, event] { act(socket, event); });
            }
        };
        const bool reading = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
        const bool writing = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
        notifier(entry.read, QSocketNotifier::Read, reading, CURL_CSELECT_IN);
        notifier(entry.write, QSocketNotifier::Write, writing, CURL_CSELECT_OUT);
        // For CURL_POLL_REMOVE both directions count as unwanted, so both notifiers are disabled
        // and handed to deleteLater before the entry goes.
        if (what == CURL_POLL_REMOVE)
            watches.erase(socket);
    }

    void act(curl_socket_t socket, int event)
    {
        int running = 0;
        curl_multi_socket_action(multi, socket, event, &running);
        // Answered outside libcurl's calls: a waiting exchange resumes right
        // away and may send its next hop.
        QList<QPair<Transfer *, CURLcode>> done;
        int left = 0;
        while (CURLMsg *message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            // A handle already finished by its deadline or by abortAll is no longer in transfers,
            // so the lookup gives null and it is skipped.
            Transfer *transfer = transfers.value(message->easy_handle);
            if (transfer)
                done.append({transfer, message->data.result});
        }
        for (const auto &[transfer, code] : std::as_const(done))
            finish(*transfer, responseOf(*transfer, code));
    }

    static Response responseOf(Transfer &transfer, CURLcode code)
    {
        long status = 0;
        curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
        Response response;
        // An oversized cut is not an error. For example, a 200 answer cut at the bound gives
        // status 200, no error and the first kMaxResponseBytes bytes.
        if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.oversized)) {
            response.error = networkError(code);
            response.errorString = failureText(code, transfer);
        }
        // A status of 0 means no HTTP answer came, so statusCode stays empty and the headers and
        // body are dropped; exchange reads an empty statusCode as "stop".
        if (status > 0) {
            response.statusCode = int(status);
            response.headers = std::move(transfer.responseHeaders);
            // Drops a UTF-8 sequence split by the cut.
            response.body = transfer.oversized ? withoutCutSequence(std::move(transfer.responseBody))
                                               : std::move(transfer.responseBody);
        }
        return response;
    }

    // Takes the transfer off the wire and hands its answer over.
    void finish(Transfer &transfer, Response response)
    {
        // The deadline is stopped so it cannot fire for a finished transfer. deliver comes last
        // because it may resume send() and destroy this Transfer.
        transfer.deadline->stop();
        transfers.remove(transfer.easy);
        curl_multi_remove_handle(multi, transfer.easy);
        transfer.completion.deliver(std::move(response));
    }

    CurlSession &q;
    CURLM *multi;
    QTimer timer;
    std::unordered_map<curl_socket_t, Watch> watches;
    QHash<CURL *, Transfer *> transfers;
};

CurlSession::CurlSession(QObject *parent) : QObject(parent)
{
    initializeCurl();
    // Private calls curl_multi_init, so the global init must come first.
    d = std::make_unique<Private>(*this);
}

CurlSession::~CurlSession()
{
    // Runs while d still exists, so every waiting send resumes with a cancelled answer before the
    // multi handle is cleaned up.
    abortAll();
}

void CurlSession::abortAll()
{
    // Copied first: finish removes each transfer from the hash inside the loop.
    const QList<Transfer *> inFlight = d->transfers.values();
    for (Transfer *transfer : inFlight)
        d->finish(*transfer,
                  Response::failure(QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled")));
}

QCoro::Task<Response> CurlSession::send(const OutgoingRequest &outgoing, QDeadlineTimer deadline)
{
    // Credentials in the URL would go out as an Authorization field.
    const QUrl url = outgoing.request.url().adjusted(QUrl::RemoveUserInfo);
    // libcurl would take "localhost:3000" for a host and port.
    if (url.scheme() != u"http" && url.scheme() != u"https")
        co_return Response::failure(QNetworkReply::ProtocolUnknownError,
                                    QStringLiteral("Protocol \"%1\" is unknown").arg(url.scheme()));
    // The Transfer lives in this coroutine's frame, which stays suspended until finish delivers,
    // so the pointer kept in transfers stays valid for as long as it is listed.
    Transfer transfer;
    transfer.url = url;
    transfer.body = outgoing.body;
    transfer.headerList = headerLines(outgoing.request);
    CURL *easy = transfer.easy;
    // libcurl copies string options, so the temporary encoded URL may go.
    curl_easy_setopt(easy, CURLOPT_URL, transfer.url.toEncoded().constData());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_PROXY, ""); // none, whatever the environment says
    // Keeps libcurl from using signals for its timeouts, which matters when several threads run.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headerList);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.errorText);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeaderLine);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    if (outgoing.verb == "HEAD") {
        // HEAD goes through NOBODY so libcurl does not wait for a body that never comes.
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        // The body always goes out, with its length, whatever the method.
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, outgoing.verb.constData());
        // The size is set before the data, so libcurl takes the length as given and does not
        // measure it as a C string; a body with zero bytes goes out whole.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(transfer.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer.body.constData());
    }

    transfer.deadline->setSingleShot(true);
    transfer.deadline->setTimerType(Qt::PreciseTimer);
    // The lambda holds the Transfer by reference. finish stops this timer, so it fires only while
    // the transfer is still listed; a time-out is answered here, and libcurl never reports it.
    QObject::connect(transfer.deadline.get(), &QTimer::timeout, this, [this, &transfer] {
        qCDebug(lcNet) << "request to" << transfer.url << "timed out";
        d->finish(transfer, Response::failure(QNetworkReply::TimeoutError, QStringLiteral("The request timed out.")));
    });
    // Rounded up so that 0.4 ms left becomes 1 ms and not 0; a deadline already past is clamped to
    // zero and fires on the next turn of the event loop.
    transfer.deadline->start(
        std::max(std::chrono::milliseconds::zero(),
                 std::chrono::ceil<std::chrono::milliseconds>(deadline.remainingTimeAsDuration())));
    // Listed before the handle is added, so act can find it as soon as libcurl reports it done.
    d->transfers.insert(easy, &transfer);
    curl_multi_add_handle(d->multi, easy);
    co_return co_await Completion::Awaiter{transfer.completion};
}

QCoro::Task<Response> exchange(CurlSession &session, OutgoingRequest outgoing, std::chrono::milliseconds limit,
                               HostOnRedirect host)
{
    // One deadline covers every hop. For example, with a limit of 5000 ms and a first hop that
    // takes 3000 ms, the next hop has about 2000 ms.
    const QDeadlineTimer deadline(limit, Qt::PreciseTimer);
    for (int redirects = 0;; ++redirects) {
        // Made outside the co_await expression: GCC 12 destroys temporaries
        // built inside one twice.
        QCoro::Task<Response> sent = session.send(outgoing, deadline);
        Response response = co_await sent;
        // A session going away answers as cancelled: nothing more is sent on it.
        if (!response.statusCode)
            co_return response;
        // Only a 301, 302, 303, 307 or 308 answer with an http or https Location, resolved against
        // the current URL, gives a next hop.
        const std::optional<QUrl> next =
            redirectTarget(*response.statusCode, response.header("Location"), outgoing.request.url());
        if (!next)
            co_return response;
        // The loop follows kMaxRedirects redirects; one more redirect answer after that ends the
        // exchange.
        if (redirects == kMaxRedirects)
            co_return Response::failure(QNetworkReply::TooManyRedirectsError,
                                        QStringLiteral("Too many HTTP redirects."));
        qCDebug(lcNet) << outgoing.verb << outgoing.request.url() << "redirected to" << *next;
        // Rewrites the request in place (method, body, header fields and URL) before the next
        // send.
        followRedirect(outgoing, *response.statusCode, *next, host);
    }
}

} // namespace velquist::net
