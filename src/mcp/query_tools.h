// SPDX-License-Identifier: MIT
#pragma once

#include "mcp/mcp_tools.h"

namespace velquist {

class MCPDatabase;

namespace mcp {

// The tools that read and the one that changes an app's settings. Each
// validates its arguments and returns a tool result; database errors are
// thrown for the dispatch to turn into error results.
ToolResult handleListApps(MCPDatabase &db);
ToolResult handleGetPayloads(const json::Value &arguments, MCPDatabase &db);
ToolResult handleGetPayload(const json::Value &arguments, MCPDatabase &db);
ToolResult handleGetReplays(const json::Value &arguments, MCPDatabase &db);
ToolResult handleGetErrors(const json::Value &arguments, MCPDatabase &db);
ToolResult handleSearchPayloads(const json::Value &arguments, MCPDatabase &db);
ToolResult handleConfigureApp(const json::Value &arguments, MCPDatabase &db);

} // namespace mcp
} // namespace velquist
