// SPDX-License-Identifier: MIT
#include "mcp/mcp_protocol.h"

#include "core/json_reader.h"
#include "mcp/json_writer.h"
#include "mcp/mcp_tools.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace velquist::mcp {

using namespace Qt::StringLiterals;

namespace {

// Replies are written member by member in key order, the text QJsonDocument
// would make of the same object; a tool's result text is escaped only once.
template<typename WriteResult>
QByteArray successResponse(const json::Value &id, WriteResult writeResult)
{
    // Keys go out as id, jsonrpc, result, the alphabetical order QJsonDocument gives an object, so
    // these replies read the same as ones built as a QJsonObject.
    JsonWriter out;
    out.beginObject();
    out.key("id"_L1).value(id);
    out.key("jsonrpc"_L1).value("2.0"_L1);
    out.key("result"_L1);
    // The callback must write exactly one value here; none or two would leave the object
    // malformed.
    writeResult(out);
    out.endObject();
    return out.take();
}

QByteArray successResponse(const json::Value &id, const QJsonObject &result)
{
    // For results already held as a QJsonObject, such as those of initialize, ping and tools/list.
    return successResponse(id, [&](JsonWriter &out) { out.value(QJsonValue(result)); });
}

QJsonObject initializeResult()
{
    return QJsonObject{
        {QStringLiteral("protocolVersion"), QStringLiteral("2024-11-05")},
        {QStringLiteral("capabilities"), QJsonObject{{QStringLiteral("tools"), QJsonObject()}}},
        {QStringLiteral("serverInfo"),
         QJsonObject{{QStringLiteral("name"), QStringLiteral("velquist")},
                     {QStringLiteral("version"), QStringLiteral("1.0.0")}}},
    };
}

// A member that is a JSON object; anything else reads as no members at all.
const json::Value &objectOrEmpty(const json::Value *value)
{
    // Shared by every call, so the returned reference never dangles.
    static const json::Value noMembers;
    return value && value->isObject() ? *value : noMembers;
}

} // namespace

QByteArray errorResponse(const json::Value *id, int code, const QString &message)
{
    JsonWriter out;
    out.beginObject();
    // error is written before id and jsonrpc to keep the alphabetical member order.
    out.key("error"_L1).beginObject().key("code"_L1).value(code).key("message"_L1).value(message).endObject();
    out.key("id"_L1);
    if (id)
        out.value(*id);
    else
        out.null();
    out.key("jsonrpc"_L1).value("2.0"_L1);
    out.endObject();
    return out.take();
}

// line is taken by value so the coroutine frame owns it across the co_await in tools/call.
QCoro::Task<std::optional<QByteArray>> handleMessage(QByteArray line, MCPDatabase &db)
{
    const std::optional<json::Value> message = json::parse(line);
    const json::Value *method = message ? message->find("method"_L1) : nullptr;
    // Valid JSON without a string method is also answered as a parse error, with a null id. This
    // check runs before the notification check, so such a message gets a reply even without an id.
    if (!message || !message->isObject() || !method || !method->isString())
        co_return errorResponse(nullptr, kParseError, QStringLiteral("Parse error"));

    // A present "id" may be null; a missing one makes the message a notification.
    const json::Value *idMember = message->find("id"_L1);
    if (!idMember)
        co_return std::nullopt;
    const json::Value &id = *idMember;
    // A missing or non-object params reads as empty, so tools/call then reports the missing tool
    // name.
    const json::Value &params = objectOrEmpty(message->find("params"_L1));
    const QString methodName = method->toString();

    if (methodName == u"initialize")
        co_return successResponse(id, initializeResult());
    if (methodName == u"ping")
        co_return successResponse(id, QJsonObject());
    if (methodName == u"tools/list")
        co_return successResponse(id, QJsonObject{{QStringLiteral("tools"), toolDefinitions()}});
    if (methodName == u"tools/call") {
        const json::Value *name = params.find("name"_L1);
        if (!name || !name->isString())
            co_return errorResponse(&id, kInvalidParams, QStringLiteral("Missing tool name"));
        const ToolResult result =
            co_await handleToolCall(name->toString(), objectOrEmpty(params.find("arguments"_L1)), db);
        co_return successResponse(id, [&](JsonWriter &out) { result.write(out); });
    }
    co_return errorResponse(&id, kMethodNotFound, QStringLiteral("Method not found: ") + methodName);
}

} // namespace velquist::mcp
