// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"

#include <QCoroTask>
#include <QObject>

#include <optional>

namespace velquist {

class AppDatabase;
class HTTPForwarder;

// The desktop program's one road for replays, used by the payload list's row
// action, the detail pane and the edit-and-replay sheet: insert the replay
// row, forward it to the app's local URL, store the result. Every database
// step runs on the pool's workers and the forward on the forwarder's network
// thread, so nothing here blocks the GUI thread. Lives on the GUI thread;
// the database and forwarder must outlive it.
class ReplayService : public QObject
{
    Q_OBJECT

public:
    // Which lines a plain replay writes to standard output: the list writes
    // three ("Replay: failed to save payload: ...", "Replay: forwarding
    // payload <id> to <url>", "Replay: forward result — status=<n>"), the
    // detail pane only the failure.
    enum class Lines { list, detail };

    ReplayService(AppDatabase &database, HTTPForwarder &forwarder, QObject *parent = nullptr);
    ~ReplayService() override;

    // A new payload that replays `original`: same app, method, headers, body
    // and event type, received now, not forwarded, its parent the original.
    static Payload replayOf(const Payload &original);
    // The replay an edit sends: the body compacted when it is a JSON object
    // or array (anything else exactly as edited) and its event type
    // detected again from the original's headers and the new body.
    static Payload editedReplayOf(const Payload &original, const QString &editedBody);

    // The list's and the detail pane's replay of `payload` to `app`'s local
    // URL (nothing without one). Runs to its end by itself; the returned task
    // may be dropped. Yields the new row's id once the result is stored, none
    // when the insert failed.
    QCoro::Task<std::optional<qint64>> replay(Payload payload, WebhookApp app, Lines lines = Lines::detail);
    // The same to a local URL read by the caller.
    QCoro::Task<std::optional<qint64>> replayTo(Payload payload, QString localUrl, Lines lines = Lines::detail);
    // The edit-and-replay send: needs only a local URL. On a failed insert it
    // writes "EditReplay: failed to save payload: ..." and forwards nothing.
    QCoro::Task<std::optional<qint64>> replayEdited(Payload payload, WebhookApp app, QString editedBody);

    // Replays inserted whose forward result isn't stored yet.
    int forwardsInFlight() const { return m_inFlight; }

Q_SIGNALS:
    // A replay row was committed (its forward result follows later).
    void replayStored(qint64 parentId, qint64 replayId);
    // A replay's forward result was stored, or storing it failed.
    void replayFinished(qint64 replayId);

private:
    QCoro::Task<std::optional<qint64>> run(Payload replay, QString localUrl, QString failurePrefix, bool announce);

    AppDatabase &m_database;
    HTTPForwarder &m_forwarder;
    int m_inFlight = 0;
};

} // namespace velquist
