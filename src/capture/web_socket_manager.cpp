// SPDX-License-Identifier: MIT
#include "capture/web_socket_manager.h"

#include "capture/capture_log.h"
#include "capture/payload_ingester.h"
#include "capture/relay_account.h"
#include "capture/service_endpoints.h"
#include "capture/webhook_envelope.h"
#include "core/stored_date.h"
#include "core/text_encoding.h"

#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <algorithm>
#include <cmath>

namespace velquist {

namespace {

// How long a socket closed with code 1000 may take for the closing handshake
// before it is dropped.
constexpr std::chrono::milliseconds kCloseGrace = std::chrono::seconds(5);

} // namespace

// Delegates with default-constructed Options.
WebSocketManager::WebSocketManager(AppDatabase &database, RelayAccount &relayAccount, PayloadIngester &ingester,
                                   QObject *parent)
    : WebSocketManager(database, relayAccount, ingester, Options{}, parent)
{
}

WebSocketManager::WebSocketManager(AppDatabase &database, RelayAccount &relayAccount, PayloadIngester &ingester,
                                   Options options, QObject *parent)
    : QObject(parent), m_database(database), m_relayAccount(relayAccount), m_ingester(ingester), m_options(options)
{
}

WebSocketManager::~WebSocketManager()
{
    // The sockets die with us as children; nothing they say then matters.
    for (const Task &task : std::as_const(m_tasks))
        QObject::disconnect(task.socket, nullptr, this, nullptr);
}

// Copies only slug and socket, leaving out generation, receiving flag and handshake timer, so
// callers see which socket is current for each slug.
WebSocketManager::Tasks WebSocketManager::tasks() const
{
    Tasks out;
    for (auto it = m_tasks.begin(); it != m_tasks.end(); ++it)
        out.insert(it.key(), it->socket);
    return out;
}

QString WebSocketManager::relayURLText(const QString &base, const QString &token, const QString &slug)
{
    return base + QLatin1String("/ws?token=") + token + QLatin1String("&app_slug=") + slug;
}

// Scales a delay in seconds by the backoffSecond option and rounds to whole milliseconds: with
// backoffSecond at 1000 ms, 1.5 gives 1500 ms.
std::chrono::milliseconds WebSocketManager::backoff(double seconds) const
{
    return std::chrono::milliseconds(std::llround(seconds * double(m_options.backoffSecond.count())));
}

// ---- operations

void WebSocketManager::connect(const QString &slug)
{
    // Clearing the mark comes first, so an explicit connect re-enables automatic reconnects even
    // when this attempt is refused below.
    if (m_intentionallyDisconnected.remove(slug))
        Q_EMIT intentionallyDisconnectedChanged();

    // A slug whose state is connecting or connected keeps its socket, so repeated calls start no
    // second one.
    if (connectionState(slug) != ConnectionState::disconnected)
        return;
    // Inside the backoff window set by handleDisconnect the call does nothing; messageArrived()
    // and disconnect() remove that deadline.
    if (const auto due = m_nextAllowedAttempt.constFind(slug); due != m_nextAllowedAttempt.cend() && !due->hasExpired())
        return;

    setState(slug, ConnectionState::connecting);

    const std::optional<QString> token = m_relayAccount.authToken();
    // Without a token, or below with an unusable URL, the state returns to disconnected with no
    // socket and no scheduled retry, so nothing tries again until connect() is called.
    if (!token) {
        setState(slug, ConnectionState::disconnected);
        return;
    }
    // Built anew on each attempt from the current base and token, so a changed token takes effect
    // at the next connect.
    const QString text = relayURLText(relayWebSocketBaseURL(), *token, slug);
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) {
        setState(slug, ConnectionState::disconnected);
        return;
    }

    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    // Qt takes frames and messages of up to 2 GiB otherwise, held in memory
    // whole before we see them.
    socket->setMaxAllowedIncomingFrameSize(quint64(m_options.maxMessageSize));
    socket->setMaxAllowedIncomingMessageSize(quint64(m_options.maxMessageSize));
    // Every socket gets a fresh generation; its queued results carry it, and liveTask() drops
    // those whose generation no longer matches the slug's task.
    const quint64 generation = ++m_lastGeneration;
    watch(socket, slug, generation);
    // QWebSocket never gives up on an upgrade the relay leaves unanswered.
    auto *handshakeLimit = new QTimer(socket);
    handshakeLimit->setSingleShot(true);
    QObject::connect(handshakeLimit, &QTimer::timeout, this, [=, this] { handleHandshakeTimeout(slug, generation); });
    // handleDisconnect leaves the failed task in the map while it waits, so this is where the old
    // socket is replaced.
    if (const auto old = m_tasks.constFind(slug); old != m_tasks.cend())
        retire(old->socket, false); // a failed socket: nothing left to close gracefully
    m_tasks.insert(slug, Task{socket, generation, true, handshakeLimit});
    Q_EMIT tasksChanged();

    handshakeLimit->start(m_options.handshakeTimeout);
    socket->open(url);
    // Connecting until the relay answers the upgrade; a refused or
    // unanswered one shows as the first receive error.
    if (!m_reconnectDelays.contains(slug))
        setReconnectDelay(slug, 1.0);
}

// The mark stops reconnectIfStillWanted(); dropping delay and deadline means the next connect()
// tries at once and starts backoff again at 1 s.
void WebSocketManager::disconnect(const QString &slug)
{
    if (!m_intentionallyDisconnected.contains(slug)) {
        m_intentionallyDisconnected.insert(slug);
        Q_EMIT intentionallyDisconnectedChanged();
    }
    removeTask(slug, true);
    setState(slug, ConnectionState::disconnected);
    removeReconnectDelay(slug);
    removeNextAllowedAttempt(slug);
}

void WebSocketManager::disconnectAll()
{
    // Keys are copied first because disconnect() erases from m_tasks; only slugs that still hold a
    // task are disconnected and marked.
    const QStringList slugs = m_tasks.keys();
    for (const QString &slug : slugs)
        disconnect(slug);
}

// ---- receiving

void WebSocketManager::watch(QWebSocket *socket, const QString &slug, quint64 generation)
{
    // Every result is handled from the event loop, never inside the socket's
    // own call (open() itself can fail at once), and in the order it came.
    const auto later = [this](auto handle) {
        // A queued call runs the handler on a later pass of the event loop, after open() or the
        // signal has returned.
        QMetaObject::invokeMethod(this, std::move(handle), Qt::QueuedConnection);
    };

    QObject::connect(socket, &QWebSocket::textMessageReceived, this, [=, this](const QString &message) {
        later([=, this] { handleTextMessage(slug, generation, message); });
    });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, this, [=, this](const QByteArray &message) {
        later([=, this] { handleBinaryMessage(slug, generation, message); });
    });
    QObject::connect(socket, &QWebSocket::connected, this,
                     [=, this] { later([=, this] { handleUpgrade(slug, generation); }); });
    // error, disconnected and the UnconnectedState change can all fire for one failure; the first
    // handled sets receiving to false, and liveTask() rejects the rest.
    const auto failed = [=, this] { later([=, this] { handleReceiveError(slug, generation); }); };
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, failed);
    QObject::connect(socket, &QWebSocket::disconnected, this, failed);
    QObject::connect(socket, &QWebSocket::stateChanged, this, [failed](QAbstractSocket::SocketState state) {
        if (state == QAbstractSocket::UnconnectedState)
            failed();
    });
}

// Null when the slug has no task, the task belongs to another generation, or its receive loop has
// already ended.
WebSocketManager::Task *WebSocketManager::liveTask(const QString &slug, quint64 generation)
{
    const auto it = m_tasks.find(slug);
    if (it == m_tasks.end() || it->generation != generation || !it->receiving)
        return nullptr;
    return &*it;
}

void WebSocketManager::handleTextMessage(const QString &slug, quint64 generation, const QString &text)
{
    if (!liveTask(slug, generation))
        return;
    messageArrived(slug);
    // Text messages are re-encoded so both kinds reach handleMessage() as UTF-8 bytes.
    handleMessage(text.toUtf8());
}

void WebSocketManager::handleBinaryMessage(const QString &slug, quint64 generation, const QByteArray &bytes)
{
    if (!liveTask(slug, generation))
        return;
    messageArrived(slug);
    // Bytes that are not strict UTF-8 are ignored, though they have already reset the backoff
    // above.
    if (decodeStrictUtf8(bytes, ByteOrderMark::drop))
        handleMessage(bytes);
}

void WebSocketManager::messageArrived(const QString &slug)
{
    // Any message, even one that doesn't decode, shows the relay works.
    setReconnectDelay(slug, 1.0);
    // With the deadline gone, a later connect() is not held back by an earlier failure.
    removeNextAllowedAttempt(slug);
}

void WebSocketManager::handleMessage(const QByteArray &utf8)
{
    std::optional<WebhookEnvelope> envelope = WebhookEnvelope::decode(utf8);
    if (!envelope)
        return;
    // The relay's own time when it parses under kRelayReceivedAtRules, otherwise the current UTC
    // time.
    const QDateTime receivedAt =
        readStoredDate(envelope->receivedAt, kRelayReceivedAtRules).value_or(QDateTime::currentDateTimeUtc());
    // Detached: the task finishes on its own; the ingester never throws.
    [[maybe_unused]] QCoro::Task<> ingest =
        m_ingester.ingest(std::move(envelope->appSlug), std::move(envelope->method), std::move(envelope->headers),
                          std::move(envelope->body), receivedAt);
}

void WebSocketManager::handleUpgrade(const QString &slug, quint64 generation)
{
    Task *task = liveTask(slug, generation);
    if (!task)
        return;
    // Stopped so handleHandshakeTimeout() cannot abort a socket that has already upgraded.
    task->handshakeLimit->stop();
    setState(slug, ConnectionState::connected);
}

void WebSocketManager::handleHandshakeTimeout(const QString &slug, quint64 generation)
{
    Task *task = liveTask(slug, generation);
    // The connected check covers an upgrade that finished while handleUpgrade() was still queued.
    if (!task || task->socket->state() == QAbstractSocket::ConnectedState)
        return;
    qCWarning(lcCapture).nospace() << "relay socket for " << slug << " failed: no answer to the upgrade within "
                                   << m_options.handshakeTimeout.count() << " ms";
    // Set before the abort so the errors it reports are rejected by liveTask() and
    // handleDisconnect() runs only once.
    task->receiving = false;
    // What the abort reports is no longer a result of this socket's.
    task->socket->abort();
    handleDisconnect(slug);
}

void WebSocketManager::handleReceiveError(const QString &slug, quint64 generation)
{
    Task *task = liveTask(slug, generation);
    if (!task)
        return;
    task->receiving = false; // this socket's receive loop ends here
    task->handshakeLimit->stop();
    if (task->socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData)
        qCWarning(lcCapture).nospace() << "relay socket for " << slug << " failed: a message over "
                                       << m_options.maxMessageSize << " bytes was dropped ("
                                       << task->socket->closeReason() << ")";
    handleDisconnect(slug);
}

void WebSocketManager::handleDisconnect(const QString &slug)
{
    // While the relay is offline the task is dropped and no retry is scheduled; only a new
    // connect() call starts again.
    if (m_relayAccount.cloudRelayOffline()) {
        setState(slug, ConnectionState::disconnected);
        removeTask(slug, false);
        return;
    }
    // The wait uses the delay before doubling: from 1.0 the first failure waits 1 s and stores 2,
    // the next waits 2 s and stores 4, up to kMaxReconnectDelay.
    const double delay = m_reconnectDelays.value(slug, 1.0);
    setReconnectDelay(slug, std::min(2 * delay, kMaxReconnectDelay));
    // The same deadline gates connect() and drives the retry timer.
    const QDeadlineTimer due(backoff(delay), Qt::PreciseTimer);
    setNextAllowedAttempt(slug, due);
    setState(slug, ConnectionState::disconnected);
    scheduleReconnect(slug, due);
}

void WebSocketManager::scheduleReconnect(const QString &slug, QDeadlineTimer due)
{
    // A child timer: it dies with the manager, which ends the wait.
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, this, [this, timer, slug, due] {
        // The window check in connect() must see the wait as over.
        if (!due.hasExpired()) {
            // Restarted for at least 1 ms, so a timer that fired a little early waits out the
            // rest.
            timer->start(std::max<qint64>(1, due.remainingTime()));
            return;
        }
        // Each failure makes its own timer, which is freed after its single use.
        timer->deleteLater();
        reconnectIfStillWanted(slug);
    });
    timer->start(due.remainingTime());
}

void WebSocketManager::reconnectIfStillWanted(const QString &slug)
{
    // Skipped when the user disconnected, the relay went offline, or the slug is no longer
    // disconnected (connect() already ran meanwhile).
    if (m_intentionallyDisconnected.contains(slug) || m_relayAccount.cloudRelayOffline())
        return;
    if (const auto state = m_connectionStates.constFind(slug);
        state != m_connectionStates.cend() && *state != ConnectionState::disconnected)
        return;
    connect(slug);
}

// ---- state

void WebSocketManager::setState(const QString &slug, ConnectionState state)
{
    // Observers are notified only when the state changes; an equal state is ignored.
    if (const auto it = m_connectionStates.constFind(slug); it != m_connectionStates.cend() && *it == state)
        return;
    m_connectionStates.insert(slug, state);
    Q_EMIT connectionStatesChanged();
}

void WebSocketManager::setReconnectDelay(const QString &slug, double delay)
{
    if (const auto it = m_reconnectDelays.constFind(slug); it != m_reconnectDelays.cend() && *it == delay)
        return;
    m_reconnectDelays.insert(slug, delay);
    Q_EMIT reconnectDelaysChanged();
}

void WebSocketManager::removeReconnectDelay(const QString &slug)
{
    if (m_reconnectDelays.remove(slug))
        Q_EMIT reconnectDelaysChanged();
}

void WebSocketManager::setNextAllowedAttempt(const QString &slug, QDeadlineTimer when)
{
    // Unlike the other setters this always notifies, even for an equal deadline.
    m_nextAllowedAttempt.insert(slug, when);
    Q_EMIT nextAllowedAttemptChanged();
}

void WebSocketManager::removeNextAllowedAttempt(const QString &slug)
{
    if (m_nextAllowedAttempt.remove(slug))
        Q_EMIT nextAllowedAttemptChanged();
}

void WebSocketManager::removeTask(const QString &slug, bool closeNormally)
{
    const auto it = m_tasks.find(slug);
    if (it == m_tasks.end())
        return;
    QWebSocket *socket = it->socket;
    // Erased before retiring, so handlers of tasksChanged no longer find the socket.
    m_tasks.erase(it);
    Q_EMIT tasksChanged();
    retire(socket, closeNormally);
}

void WebSocketManager::retire(QWebSocket *socket, bool closeNormally)
{
    // Whatever it reports from now on is no longer a result of ours.
    QObject::disconnect(socket, nullptr, this, nullptr);
    // A graceful close happens only when asked for and the socket is connected; otherwise it is
    // aborted and freed at once.
    if (!closeNormally || socket->state() != QAbstractSocket::ConnectedState) {
        // Not open (failed, or its handshake still out): nothing to close.
        socket->abort();
        socket->deleteLater();
        return;
    }
    // The socket is freed on its disconnect or when the grace timer fires; m_closingSockets counts
    // sockets until they are destroyed, and closingSocketsEnded is emitted when the last one goes.
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    ++m_closingSockets;
    QObject::connect(socket, &QObject::destroyed, this, [this] {
        if (--m_closingSockets == 0)
            Q_EMIT closingSocketsEnded();
    });
    // The timer's context is the socket, so it is cancelled when a close finishing in time has
    // already deleted the socket.
    QTimer::singleShot(kCloseGrace, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    socket->close(QWebSocketProtocol::CloseCodeNormal);
}

} // namespace velquist
