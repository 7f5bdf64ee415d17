#pragma once

#include <QJsonObject>

namespace velquist {

class MCPDatabase;

namespace mcp {

// The tools that read and the one that changes an app's settings. Each
// validates its arguments and returns a tool result; database errors are
// thrown for the dispatch to turn into error results.
QJsonObject handleListApps(MCPDatabase &db);
QJsonObject handleGetPayloads(const QJsonObject &arguments, MCPDatabase &db);
QJsonObject handleGetPayload(const QJsonObject &arguments, MCPDatabase &db);
QJsonObject handleGetReplays(const QJsonObject &arguments, MCPDatabase &db);
QJsonObject handleGetErrors(const QJsonObject &arguments, MCPDatabase &db);
QJsonObject handleSearchPayloads(const QJsonObject &arguments, MCPDatabase &db);
QJsonObject handleConfigureApp(const QJsonObject &arguments, MCPDatabase &db);

} // namespace mcp
} // namespace velquist
