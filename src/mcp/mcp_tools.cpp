// SPDX-License-Identifier: MIT
#include "mcp/mcp_tools.h"

#include "mcp/json_writer.h"
#include "mcp/mcp_database.h"
#include "mcp/query_tools.h"
#include "mcp/replay_tool.h"

#include "core/stored_date.h"

#include <QJsonDocument>

#include <cmath>
#include <limits>

namespace velquist::mcp {

namespace {

// One property of a tool's input schema; the three strings must outlive the call to tool, which
// string literals do.
struct Argument
{
    const char *name;
    const char *type;
    const char *description;
};

// Builds one tools/list entry. QJsonObject sorts its keys, so the schema is serialized in
// alphabetical order whatever order is given here; an empty required list writes an empty array.
QJsonObject tool(const char *name, const char *description, std::initializer_list<Argument> arguments,
                 std::initializer_list<const char *> required)
{
    QJsonObject properties;
    for (const Argument &argument : arguments) {
        // Names and types go in as Latin-1 and descriptions as UTF-8, so only descriptions may
        // hold non-ASCII text.
        properties.insert(QLatin1String(argument.name),
                          QJsonObject{{QStringLiteral("type"), QLatin1String(argument.type)},
                                      {QStringLiteral("description"), QString::fromUtf8(argument.description)}});
    }
    QJsonArray requiredNames;
    for (const char *argument : required)
        requiredNames.append(QLatin1String(argument));
    return QJsonObject{
        {QStringLiteral("name"), QLatin1String(name)},
        {QStringLiteral("description"), QString::fromUtf8(description)},
        {QStringLiteral("inputSchema"),
         QJsonObject{{QStringLiteral("type"), QStringLiteral("object")},
                     {QStringLiteral("properties"), properties},
                     {QStringLiteral("required"), requiredNames}}},
    };
}

} // namespace

QJsonArray toolDefinitions()
{
    // The default limits named in these descriptions, 50, 50 and 20, are the defaults the handlers
    // pass to limitArgument; change both together.
    return QJsonArray{
        tool("list_apps",
             "List all webhook apps with their slug, type, local URL, and listening/forwarding status. Each app has "
             "a type: 'outgoing' apps capture what the user's own code sends (no forwarding or replay), while "
             "'incoming' apps receive webhooks from third parties and can forward and replay them.",
             {}, {}),
        tool("get_payloads",
             "Get captured payloads for an app. Returns summary info (no body). Use get_payload for full detail. "
             "Outgoing app payloads won't have a forward_status. That's normal because outgoing apps only capture "
             "traffic and don't forward.",
             {
                 {"app_slug", "string", "App slug (required)"},
                 {"event_type", "string", "Filter by event type"},
                 {"forward_status", "integer", "Filter by forward HTTP status code"},
                 {"since", "string", "Filter: payloads received after this ISO 8601 date"},
                 {"until", "string", "Filter: payloads received before this ISO 8601 date"},
                 {"limit", "integer", "Max results (default 50, max 200)"},
             },
             {"app_slug"}),
        tool("get_payload",
             "Get full detail for a single payload including headers, body, and forwarding response. Outgoing app "
             "payloads won't have forwarding data.",
             {{"payload_id", "integer", "Payload ID (required)"}}, {"payload_id"}),
        tool("get_replays", "Get the replay chain for a payload: the original plus all replays linked by parent ID.",
             {{"payload_id", "integer", "Any payload ID in the replay chain (required)"}}, {"payload_id"}),
        tool("get_errors",
             "Get payloads where forwarding returned HTTP status >= 400. Only relevant for incoming apps. Outgoing "
             "apps don't forward.",
             {
                 {"app_slug", "string", "Filter by app slug"},
                 {"since", "string", "Filter: errors after this ISO 8601 date"},
                 {"limit", "integer", "Max results (default 50, max 200)"},
             },
             {}),
        tool("search_payloads",
             "Search payload bodies for a text string. Returns matching payloads with a body snippet around the "
             "match.",
             {
                 {"query", "string", "Search string (required)"},
                 {"app_slug", "string", "Filter by app slug"},
                 {"limit", "integer", "Max results (default 20, max 200)"},
             },
             {"query"}),
        tool("replay_payload",
             "Replay a payload to the app's local URL. You can optionally modify the body before sending. Creates a "
             "new payload linked to the original and returns the forwarding result. Only works for incoming apps. "
             "Outgoing apps don't support replay.",
             {
                 {"payload_id", "integer", "ID of the payload to replay (required)"},
                 {"body", "string", "Override body (optional, replays original body if omitted)"},
             },
             {"payload_id"}),
        tool("configure_app", "Update an app's configuration. Only provided fields are changed.",
             {
                 {"app_slug", "string", "App slug (required)"},
                 {"local_url", "string", "Local URL to forward payloads to (e.g. http://localhost:8000/webhooks)"},
                 {"is_forwarding_enabled", "boolean", "Enable or disable automatic forwarding of incoming payloads"},
                 {"is_listening", "boolean", "Enable or disable listening for incoming webhooks"},
             },
             {"app_slug"}),
    };
}

// name and arguments are taken by value so the coroutine frame keeps them alive across the replay
// tool's co_await.
QCoro::Task<ToolResult> handleToolCall(QString name, json::Value arguments, MCPDatabase &db)
{
    // Only replay_payload suspends; the other handlers run synchronously and their result is
    // returned at once.
    try {
        if (name == u"list_apps")
            co_return handleListApps(db);
        if (name == u"get_payloads")
            co_return handleGetPayloads(arguments, db);
        if (name == u"get_payload")
            co_return handleGetPayload(arguments, db);
        if (name == u"get_replays")
            co_return handleGetReplays(arguments, db);
        if (name == u"get_errors")
            co_return handleGetErrors(arguments, db);
        if (name == u"search_payloads")
            co_return handleSearchPayloads(arguments, db);
        if (name == u"replay_payload")
            co_return co_await handleReplayPayload(arguments, db);
        if (name == u"configure_app")
            co_return handleConfigureApp(arguments, db);
    } catch (const DatabaseError &error) {
        co_return errorResult(error.description());
    } catch (const std::exception &error) {
        co_return errorResult(QString::fromUtf8(error.what()));
    }
    // Reached only when no name matched, since each match returns from inside the try.
    co_return errorResult(QStringLiteral("Unknown tool: ") + name);
}

void ToolResult::write(JsonWriter &out) const
{
    using namespace Qt::StringLiterals;
    out.beginObject();
    // content is written before isError, and text before type, keeping the alphabetical order of
    // keys.
    out.key("content"_L1).beginArray().beginObject();
    // text is already UTF-8, and for success results already compact JSON, so it is escaped into a
    // string once here instead of being parsed and rewritten.
    out.key("text"_L1).utf8Value(text);
    out.key("type"_L1).value("text"_L1);
    out.endObject().endArray();
    // On success isError is left out entirely rather than written as false.
    if (isError)
        out.key("isError"_L1).value(true);
    out.endObject();
}

ToolResult textResult(QByteArray compactJson)
{
    // The bytes must already be compact JSON; nothing here checks them.
    return ToolResult{std::move(compactJson), false};
}

ToolResult textResult(const QJsonObject &value)
{
    return textResult(QJsonDocument(value).toJson(QJsonDocument::Compact));
}

ToolResult textResult(const QJsonArray &value)
{
    return textResult(QJsonDocument(value).toJson(QJsonDocument::Compact));
}

ToolResult errorResult(const QString &message)
{
    // Error text is the plain message, not JSON, e.g. "Unknown tool: foo".
    return ToolResult{message.toUtf8(), true};
}

namespace {

const json::Value *argument(const json::Value &arguments, const QString &name)
{
    // The lookup key is the name's UTF-8 bytes, built anew for each lookup.
    return arguments.find(QByteArrayView(name.toUtf8()));
}

} // namespace

std::optional<QString> textArgument(const json::Value &arguments, const QString &name)
{
    const json::Value *value = argument(arguments, name);
    // Per the rule in the header, a present number such as 5 gives none, not "5".
    return value ? value->stringValue() : std::nullopt;
}

std::optional<qint64> integerArgument(const json::Value &arguments, const QString &name)
{
    const json::Value *value = argument(arguments, name);
    if (!value)
        return std::nullopt;
    // Booleans are handled before the number check, so a payload_id of true reads as 1 and false
    // as 0.
    if (value->isBool())
        return value->toBool() ? 1 : 0;
    if (!value->isNumber())
        return std::nullopt;
    // Integers that fit in 64 bits come back exactly, with no pass through double that would lose
    // digits above 2^53.
    if (const std::optional<qint64> exact = value->toExactInteger())
        return exact;
    // A fraction, an exponent or an integer beyond 64 bits: cut toward zero.
    const double truncated = std::trunc(value->toDouble());
    // 9223372036854775807.0 rounds to 2^63 as a double, so anything at or above it clamps to the
    // maximum: 1e30 gives 9223372036854775807, while 3.9 gives 3 and -3.9 gives -3.
    if (truncated >= 9223372036854775807.0)
        return std::numeric_limits<qint64>::max();
    // -2^63 is exact as a double, so values at or below it clamp to the minimum, and the cast
    // below only sees values strictly inside the range.
    if (truncated <= -9223372036854775808.0)
        return std::numeric_limits<qint64>::min();
    return qint64(truncated);
}

std::optional<bool> booleanArgument(const json::Value &arguments, const QString &name)
{
    const json::Value *value = argument(arguments, name);
    // Numbers count too: 0 is false, and 2 or 0.5 is true; a string such as "true" gives none,
    // which leaves that setting unchanged in configure_app.
    if (value && value->isBool())
        return value->toBool();
    if (value && value->isNumber())
        return value->toDouble() != 0.0;
    return std::nullopt;
}

std::optional<QDateTime> dateArgument(const json::Value &arguments, const QString &name)
{
    const std::optional<QString> text = textArgument(arguments, name);
    // A text that readStoredDate rejects, such as "yesterday", gives none, and callers then drop
    // that filter rather than failing.
    return text ? readStoredDate(*text, kInternetDateTimeRules) : std::nullopt;
}

qint64 limitArgument(const json::Value &arguments, qint64 defaultLimit)
{
    // Goes through integerArgument, so 10.7 gives 10, and a negative value passes through to the
    // database, which reads it as no limit.
    return integerArgument(arguments, QStringLiteral("limit")).value_or(defaultLimit);
}

} // namespace velquist::mcp
