#include "mcp/mcp_protocol.h"

#include "mcp/mcp_tools.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace velquist::mcp {

namespace {

QByteArray serialise(const QJsonObject &reply)
{
    return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

QByteArray successResponse(const QJsonValue &id, const QJsonObject &result)
{
    return serialise(QJsonObject{
        {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
        {QStringLiteral("id"), id},
        {QStringLiteral("result"), result},
    });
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
    return serialise(QJsonObject{
        {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
        {QStringLiteral("id"), id.value_or(QJsonValue::Null)},
        {QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}},
    });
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
        QJsonObject result = co_await handleToolCall(name.toString(),
                                                     objectOrEmpty(params.value(QStringLiteral("arguments"))), db);
        co_return successResponse(id, result);
    }
    co_return errorResponse(id, kMethodNotFound, QStringLiteral("Method not found: ") + methodName);
}

} // namespace velquist::mcp
