// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <optional>

namespace velquist {

class MCPDatabase;

namespace json {
class Value;
}

namespace mcp {

// JSON-RPC 2.0 error codes that the server answers with.
inline constexpr int kParseError = -32700;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;

// Turns one input line into at most one reply (compact JSON, no line break).
// A message without "id" gets no reply and is not executed. Never throws.
// Messages stand alone: nothing is kept between them.
QCoro::Task<std::optional<QByteArray>> handleMessage(QByteArray line, MCPDatabase &db);

// An error reply; an absent id (nullptr) is written as null.
QByteArray errorResponse(const json::Value *id, int code, const QString &message);

} // namespace mcp
} // namespace velquist
