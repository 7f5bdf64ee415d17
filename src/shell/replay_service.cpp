// SPDX-License-Identifier: MIT
#include "shell/replay_service.h"

#include "capture/http_forwarder.h"
#include "core/console_line.h"
#include "core/json_format.h"
#include "shell/shell_log.h"
#include "storage/app_database.h"
#include "storage/forward_result_store.h"
#include "storage/queries.h"

#include <QDateTime>
#include <QPointer>

namespace velquist {

ReplayService::ReplayService(AppDatabase &database, HTTPForwarder &forwarder, QObject *parent)
    : QObject(parent), m_database(database), m_forwarder(forwarder)
{
}

ReplayService::~ReplayService() = default;

Payload ReplayService::replayOf(const Payload &original)
{
    // This copies what the request needs; id stays unset so the insert assigns one, and parentId
    // ties the replay to its source.
    Payload replay;
    replay.appId = original.appId;
    replay.method = original.method;
    replay.headers = original.headers;
    replay.body = original.body;
    replay.eventType = original.eventType;
    // The replay is stamped with the time it is made, in UTC, not with the original's arrival
    // time.
    replay.receivedAt = QDateTime::currentDateTimeUtc();
    replay.parentId = original.id;
    return replay;
}

Payload ReplayService::editedReplayOf(const Payload &original, const QString &editedBody)
{
    Payload replay = replayOf(original);
    // The edited text is stored compacted when compactedJSON accepts it, otherwise exactly as
    // typed.
    replay.body = compactedJSON(editedBody).value_or(editedBody);
    // The event type is detected again from the original headers and the new body, since the edit
    // may change it.
    replay.eventType = Payload::detectEventType(original.parsedHeaders(), replay.body);
    return replay;
}

QCoro::Task<std::optional<qint64>> ReplayService::replay(Payload payload, WebhookApp app, Lines lines)
{
    // Without a local URL, nothing is stored or forwarded.
    if (!app.localUrl)
        co_return std::nullopt;
    QCoro::Task<std::optional<qint64>> running =
        run(replayOf(payload), *app.localUrl, QStringLiteral("Replay"), lines == Lines::list);
    co_return co_await running;
}

QCoro::Task<std::optional<qint64>> ReplayService::replayTo(Payload payload, QString localUrl, Lines lines)
{
    QCoro::Task<std::optional<qint64>> running =
        run(replayOf(payload), std::move(localUrl), QStringLiteral("Replay"), lines == Lines::list);
    co_return co_await running;
}

QCoro::Task<std::optional<qint64>> ReplayService::replayEdited(Payload payload, WebhookApp app, QString editedBody)
{
    if (!app.localUrl)
        co_return std::nullopt;
    // Edited replays never write console lines and use their own failure prefix.
    QCoro::Task<std::optional<qint64>> running =
        run(editedReplayOf(payload, editedBody), *app.localUrl, QStringLiteral("EditReplay"), false);
    co_return co_await running;
}

QCoro::Task<std::optional<qint64>> ReplayService::run(Payload replay, QString localUrl, QString failurePrefix,
                                                      bool announce)
{
    // The service outlives every replay in the program; the guard only keeps
    // a test that drops it early from touching freed memory.
    QPointer<ReplayService> self(this);
    // These are copied to locals so the coroutine reaches them without going through this, which
    // may be gone after a suspension.
    AppDatabase &database = m_database;
    HTTPForwarder &forwarder = m_forwarder;
    try {
        // Made outside the co_await expression: GCC 12 destroys temporaries
        // built inside one twice.
        auto insert = [replay](Connection &db) { return queries::insertPayload(db, replay); };
        QCoro::Task<qint64> inserting = database.writer().asyncWrite(std::move(insert));
        replay.id = co_await std::move(inserting);
    } catch (const DatabaseError &error) {
        // A failed save ends the replay: there is no forward, no signal, and none goes back to the
        // caller.
        writeConsoleLine(failurePrefix + QStringLiteral(": failed to save payload: ") + error.description());
        co_return std::nullopt;
    } catch (const std::exception &error) {
        writeConsoleLine(failurePrefix + QStringLiteral(": failed to save payload: ")
                         + QString::fromUtf8(error.what()));
        co_return std::nullopt;
    }
    const qint64 id = *replay.id;
    if (announce)
        writeConsoleLine(QStringLiteral("Replay: forwarding payload %1 to %2").arg(id).arg(localUrl));
    if (self) {
        // m_inFlight counts replays that are stored but not yet finished, and it pairs with the
        // decrement below.
        ++self->m_inFlight;
        // parentId is unset when the source payload had no id, and then 0 is sent.
        Q_EMIT self->replayStored(replay.parentId.value_or(0), id);
    }
    try {
        QCoro::Task<ForwardResult> forwarding = forwarder.forward(replay, localUrl);
        const ForwardResult result = co_await std::move(forwarding);
        if (announce)
            writeConsoleLine(QStringLiteral("Replay: forward result \u2014 status=")
                             + QString::number(result.statusCode));
        // The status, body and headers of the local server's answer are kept with the replay row.
        const StoredForwardResult kept =
            StoredForwardResult::of(result.statusCode, result.responseBody, result.responseHeaders);
        auto store = [id, kept](Connection &db) { queries::storeForwardResult(db, id, kept); };
        QCoro::Task<> storing = database.writer().asyncWrite(std::move(store));
        co_await std::move(storing);
    } catch (const std::exception &error) {
        // The replay row stays without a forward result.
        qCDebug(lcShell).noquote() << "forward result of replay" << id << "not stored:" << error.what();
    }
    if (self) {
        --self->m_inFlight;
        // This is reached after success or a caught exception alike, so it pairs with the
        // increment above.
        Q_EMIT self->replayFinished(id);
    }
    // The id comes back even when forwarding failed; none from this method means the replay was
    // never saved.
    co_return id;
}

} // namespace velquist
