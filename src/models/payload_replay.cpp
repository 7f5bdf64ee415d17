// SPDX-License-Identifier: MIT
#include "models/payload_replay.h"

#include "capture/http_forwarder.h"
#include "capture/payload_ingester.h"
#include "core/character_cut.h"
#include "core/console_line.h"
#include "shell/failures.h"
#include "storage/app_database.h"

#include <QDateTime>
#include <QScopeGuard>

#include <atomic>

namespace velquist::replay {

namespace {
// Counts forward tasks started by forwardAndStore that have not ended yet; it is atomic, so
// forwardsInFlight can read it on any thread while tasks change it.
std::atomic_int g_inFlight{0};
} // namespace

int forwardsInFlight()
{
    return g_inFlight.load();
}

Payload replayOf(const Payload &original)
{
    // The id and the forward-result fields keep their defaults, so the insert assigns the id and
    // the replay starts out with no forward result.
    Payload replay;
    replay.appId = original.appId;
    replay.method = original.method;
    replay.headers = original.headers;
    replay.body = original.body;
    replay.eventType = original.eventType;
    replay.receivedAt = QDateTime::currentDateTimeUtc();
    replay.parentId = original.id;
    return replay;
}

QCoro::Task<> forwardAndStore(AppDatabase &database, Payload payload, QString localUrl, bool announce,
                              HTTPForwarder &forwarder)
{
    // The count rises before the first co_await, and the scope guard lowers it when the coroutine
    // frame ends, whether the body returned or threw, so the count covers both the forward and the
    // result write.
    ++g_inFlight;
    const auto done = qScopeGuard([] { --g_inFlight; });
    try {
        const ForwardResult result = co_await forwarder.forward(payload, localUrl);
        if (announce)
            writeConsoleLine(QStringLiteral("Replay: forward result \u2014 status=")
                             + QString::number(result.statusCode));
        const QString body = firstCharacters(result.responseBody, PayloadIngester::kStoredResponseCharacters);
        const QString json = encodeHeaderJSON(result.responseHeaders);
        // An empty header JSON is stored as no headers at all, not as an empty string.
        const std::optional<QString> headers = json.isEmpty() ? std::nullopt : std::optional(json);
        // The payload must already have an id: replayDetached sets it from the insert before it
        // starts this task.
        database.updateForwardResult(*payload.id, result.statusCode, body, headers);
    } catch (...) {
        // A failed result write leaves the replay without a forward result.
        logDiscardedFailure(lcViews(), "storing a replay's forward result", std::current_exception());
    }
}

std::optional<qint64> replayDetached(AppDatabase &database, const Payload &original, const QString &localUrl,
                                     bool announce, HTTPForwarder &forwarder)
{
    Payload replay = replayOf(original);
    try {
        // The insert runs on the calling thread. A DatabaseError ends the replay before any
        // forward starts, and other exceptions leave this function uncaught.
        replay.id = database.insertPayload(replay);
    } catch (const DatabaseError &error) {
        writeConsoleLine(QStringLiteral("Replay: failed to save payload: ") + error.description());
        return std::nullopt;
    }
    if (announce)
        writeConsoleLine(QStringLiteral("Replay: forwarding payload %1 to %2").arg(*replay.id).arg(localUrl));
    // Runs on by itself; it touches no view.
    forwardAndStore(database, replay, localUrl, announce, forwarder);
    // The id is returned once the insert succeeds, whatever the forward later yields.
    return replay.id;
}

} // namespace velquist::replay
