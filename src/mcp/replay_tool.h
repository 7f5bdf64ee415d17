// SPDX-License-Identifier: MIT
#pragma once

#include "mcp/mcp_tools.h"

#include <QCoroTask>

namespace velquist {

class MCPDatabase;
class ReplayForwarder;

namespace mcp {

// replay_payload: stores a replay of a payload (parentId = the payload named),
// sends it to the app's local URL, stores the outcome on the new row and
// returns it. A failed send is a result, not an error; database errors are
// thrown for the dispatch.
QCoro::Task<ToolResult> handleReplayPayload(json::Value arguments, MCPDatabase &db);
QCoro::Task<ToolResult> handleReplayPayload(json::Value arguments, MCPDatabase &db, const ReplayForwarder &forwarder);

} // namespace mcp
} // namespace velquist
