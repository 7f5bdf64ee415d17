#include "mcp/mcp_protocol.h"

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
QByteArray successResponse(const QJsonValue &id, WriteResult writeResult)
{
    JsonWriter out;
    out.beginObject();
    out.key("id"_L1).value(id);
    out.key("jsonrpc"_L1).value("2.0"_L1);
    out.key("result"_L1);
    writeResult(out);
    out.endObject();
    return out.take();
}

QByteArray successResponse(const QJsonValue &id, const QJsonObject &result)
{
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

QJsonObject objectOrEmpty(const QJsonValue &value)
{
    return value.isObject() ? value.toObject() : QJsonObject();
}

} // namespace

QByteArray errorResponse(const std::optional<QJsonValue> &id, int code, const QString &message)
{
    JsonWriter out;
    out.beginObject();
    out.key("error"_L1).beginObject().key("code"_L1).value(code).key("message"_L1).value(message).endObject();
    out.key("id"_L1).value(id.value_or(QJsonValue::Null));
    out.key("jsonrpc"_L1).value("2.0"_L1);
    out.endObject();
    return out.take();
}

QCoro::Task<std::optional<QByteArray>> handleMessage(QByteArray line, MCPDatabase &db)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
    const QJsonObject message = document.object();
    const QJsonValue method = message.value(QStringLiteral("method"));
    if (parseError.error != QJsonParseError::NoError || !document.isObject() || !method.isString())
        co_return errorResponse(std::nullopt, kParseError, QStringLiteral("Parse error"));

    // A present "id" may be null; a missing one makes the message a notification.
    const auto idMember = message.constFind(QStringLiteral("id"));
    if (idMember == message.constEnd())
        co_return std::nullopt;
    const QJsonValue id = idMember.value();
    const QJsonObject params = objectOrEmpty(message.value(QStringLiteral("params")));
    const QString methodName = method.toString();

    if (methodName == u"initialize")
        co_return successResponse(id, initializeResult());
    if (methodName == u"ping")
        co_return successResponse(id, QJsonObject());
    if (methodName == u"tools/list")
        co_return successResponse(id, QJsonObject{{QStringLiteral("tools"), toolDefinitions()}});
    if (methodName == u"tools/call") {
        const QJsonValue name = params.value(QStringLiteral("name"));
        if (!name.isString())
            co_return errorResponse(id, kInvalidParams, QStringLiteral("Missing tool name"));
        const ToolResult result =
            co_await handleToolCall(name.toString(), objectOrEmpty(params.value(QStringLiteral("arguments"))), db);
        co_return successResponse(id, [&](JsonWriter &out) { result.write(out); });
    }
    co_return errorResponse(id, kMethodNotFound, QStringLiteral("Method not found: ") + methodName);
}

} // namespace velquist::mcp
