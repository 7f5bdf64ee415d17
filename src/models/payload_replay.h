// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"

#include <QCoroTask>

#include <optional>

namespace velquist {

class AppDatabase;
class HTTPForwarder;

namespace replay {

// A new payload that replays `original`: same app, method, headers, body and
// event type, received now, not forwarded, its parent the original.
Payload replayOf(const Payload &original);

// The replay the list and the detail pane run: inserts the replay on the
// calling thread (one short write), then forwards it to `localUrl` and
// stores the result in a task that outlives the caller. Lines go to standard
// output as "<prefix>: failed to save payload: ...", and with `announce`
// "<prefix>: forwarding payload <id> to <url>" and "<prefix>: forward result
// — status=<n>". The new row's id, or none when the insert failed.
std::optional<qint64> replayDetached(AppDatabase &database, const Payload &original, const QString &localUrl,
                                     bool announce, HTTPForwarder &forwarder);

// Forwards a stored payload and writes its result (response cut to 32768
// characters, headers as header JSON). Never throws; a failed result write is
// logged. The database and the forwarder must outlive it.
QCoro::Task<> forwardAndStore(AppDatabase &database, Payload payload, QString localUrl, bool announce,
                              HTTPForwarder &forwarder);

// Forwards started by forwardAndStore that have not finished yet.
int forwardsInFlight();

} // namespace replay

} // namespace velquist
