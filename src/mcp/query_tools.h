#pragma once

#include "mcp/mcp_tools.h"

#include <QJsonObject>

namespace velquist {

class MCPDatabase;

namespace mcp {

// The tools that read and the one that changes an app's settings. Each
// validates its arguments and returns a tool result; database errors are
// thrown for the dispatch to turn into error results.
ToolResult handleListApps(MCPDatabase &db);
ToolResult handleGetPayloads(const QJsonObject &arguments, MCPDatabase &db);
ToolResult handleGetPayload(const QJsonObject &arguments, MCPDatabase &db);
ToolResult handleGetReplays(const QJsonObject &arguments, MCPDatabase &db);
ToolResult handleGetErrors(const QJsonObject &arguments, MCPDatabase &db);
ToolResult handleSearchPayloads(const QJsonObject &arguments, MCPDatabase &db);
ToolResult handleConfigureApp(const QJsonObject &arguments, MCPDatabase &db);

} // namespace mcp
} // namespace velquist
