// SPDX-License-Identifier: MIT
#pragma once

#include "core/json_reader.h"

#include <QCoroTask>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace velquist {

class JsonWriter;
class MCPDatabase;

namespace mcp {

// What a tool returns: one text item, flagged when the tool failed. As JSON:
// {"content":[{"type":"text","text":T}]}, plus "isError":true on failure only.
struct ToolResult
{
    QByteArray text; // UTF-8
    bool isError = false;

    // The result object, written into `out` as QJsonDocument would write it.
    void write(JsonWriter &out) const;
};

// The eight tool definitions that tools/list returns, in catalogue order.
QJsonArray toolDefinitions();

// Runs the named tool. Never throws: unknown names, validation failures and
// database errors all come back as error results.
// `arguments` is the call's JSON object (null when it sent none).
QCoro::Task<ToolResult> handleToolCall(QString name, json::Value arguments, MCPDatabase &db);

// A success result whose text is the compact JSON of a value.
ToolResult textResult(QByteArray compactJson);
ToolResult textResult(const QJsonObject &value);
ToolResult textResult(const QJsonArray &value);
ToolResult errorResult(const QString &message);

// Argument reading: a value of the wrong JSON type counts as absent.
// Texts only from strings.
std::optional<QString> textArgument(const json::Value &arguments, const QString &name);
// Numbers with the fraction cut toward zero (integers exactly, whatever
// their size up to 64 bits); true and false as 1 and 0.
std::optional<qint64> integerArgument(const json::Value &arguments, const QString &name);
// Booleans, and numbers (non-zero is true).
std::optional<bool> booleanArgument(const json::Value &arguments, const QString &name);
// RFC 3339 date and time, with or without a fraction of the second; anything
// else gives none, which drops the filter.
std::optional<QDateTime> dateArgument(const json::Value &arguments, const QString &name);
// "limit", or the default when absent; the database caps it at 200.
qint64 limitArgument(const json::Value &arguments, qint64 defaultLimit);

} // namespace mcp
} // namespace velquist
