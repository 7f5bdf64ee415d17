// SPDX-License-Identifier: MIT
#include "mcp/query_tools.h"

#include "mcp/json_writer.h"
#include "mcp/mcp_database.h"
#include "mcp/mcp_tools.h"
#include "net/http_exchange.h"

namespace velquist::mcp {

using namespace Qt::StringLiterals;

namespace {

// Each constant is both the argument name that is looked up and the text of its required error,
// e.g. "app_slug is required".
const QString kAppSlug = QStringLiteral("app_slug");
const QString kPayloadId = QStringLiteral("payload_id");

QString typeText(WebhookApp::AppType type)
{
    // The app type as stored in the database, used for both the type and appType fields.
    return storedText(type);
}

QJsonObject appDict(const WebhookApp &app)
{
    // Any type other than incoming gets the outgoing description.
    const bool incoming = app.appType == WebhookApp::AppType::incoming;
    QJsonObject entry{
        {QStringLiteral("slug"), app.slug},
        {QStringLiteral("name"), app.name},
        {QStringLiteral("type"), typeText(app.appType)},
        {QStringLiteral("typeDescription"),
         incoming ? QStringLiteral("Receives webhooks from third parties. Supports forwarding and replay.")
                  : QStringLiteral("Captures what the user's own code sends. No forwarding or replay.")},
        {QStringLiteral("isListening"), app.isListening},
        {QStringLiteral("isForwardingEnabled"), app.isForwardingEnabled},
        {QStringLiteral("cloudStatus"), storedText(app.cloudStatus)},
    };
    // localUrl and relayUrl appear only when set; the other keys are always present.
    if (app.localUrl)
        entry.insert(QStringLiteral("localUrl"), *app.localUrl);
    if (app.relayUrl)
        entry.insert(QStringLiteral("relayUrl"), *app.relayUrl);
    return entry;
}

ToolResult requiredMissing(const QString &argument)
{
    // Reports a missing argument as a tool error rather than throwing.
    return errorResult(argument + QStringLiteral(" is required"));
}

} // namespace

ToolResult handleListApps(MCPDatabase &db)
{
    QJsonArray apps;
    for (const WebhookApp &app : db.listApps())
        apps.append(appDict(app));
    // An empty database gives an empty array.
    return textResult(apps);
}

ToolResult handleGetPayloads(const json::Value &arguments, MCPDatabase &db)
{
    const std::optional<QString> slug = textArgument(arguments, kAppSlug);
    if (!slug)
        return requiredMissing(kAppSlug);
    const std::optional<QString> eventType = textArgument(arguments, QStringLiteral("event_type"));
    const std::optional<qint64> forwardStatus = integerArgument(arguments, QStringLiteral("forward_status"));
    const std::optional<QDateTime> since = dateArgument(arguments, QStringLiteral("since"));
    const std::optional<QDateTime> until = dateArgument(arguments, QStringLiteral("until"));
    const qint64 limit = limitArgument(arguments, 50);

    // The app is looked up only to choose the type and note. An unknown slug gives appType
    // "unknown" and the incoming note, and its payloads are still queried with forward status.
    const std::optional<WebhookApp> app = db.app(*slug);
    // Outgoing apps never forward, so a status would only mislead.
    const bool outgoing = app && app->appType == WebhookApp::AppType::outgoing;

    JsonWriter out;
    out.beginObject();
    // Keys are written in alphabetical order (appType, note, payloads), so the text matches what a
    // QJsonObject would give.
    out.key("appType"_L1).value(app ? typeText(app->appType) : QStringLiteral("unknown"));
    out.key("note"_L1).value(outgoing ? "This is an outgoing app. It captures traffic from the user's own code. "
                                        "There's no forwarding, replay, or forward status."_L1
                                      : "This is an incoming app. It receives webhooks from third parties."_L1);
    out.key("payloads"_L1);
    // The array is written straight into this writer, so the object must stay open until payloads
    // returns.
    db.payloads(out, *slug, eventType, forwardStatus, since, until, limit, !outgoing);
    out.endObject();
    // take hands the compact bytes to textResult with no second serialization.
    return textResult(out.take());
}

ToolResult handleGetPayload(const json::Value &arguments, MCPDatabase &db)
{
    const std::optional<qint64> id = integerArgument(arguments, kPayloadId);
    // A payload_id given as a string counts as missing, since integerArgument reads only numbers
    // and booleans.
    if (!id)
        return requiredMissing(kPayloadId);
    const std::optional<PayloadDetail> detail = db.payloadDetail(*id);
    if (!detail)
        return errorResult(QStringLiteral("Payload not found: ") + QString::number(*id));
    // A detail row with no slug gets no app, so it is treated as incoming and shows forwarding
    // fields.
    const std::optional<WebhookApp> app = detail->appSlug ? db.app(*detail->appSlug) : std::nullopt;
    // An outgoing app's payloads carry no forwarding data, only a note saying why.
    const bool outgoing = app && app->appType == WebhookApp::AppType::outgoing;

    JsonWriter out;
    // always writes the key with null when the value is missing; present writes nothing then.
    const auto always = [&](QLatin1StringView key, const auto &value) {
        out.key(key);
        if (value)
            out.value(*value);
        else
            out.null();
    };
    const auto present = [&](QLatin1StringView key, const auto &value) {
        if (value)
            out.key(key).value(*value);
    };
    // Members in key order, as QJsonObject would hold them.
    out.beginObject();
    // The calls below must stay in alphabetical key order, appId through receivedAt, with appType
    // and note placed where their names fall; reordering them changes the output.
    always("appId"_L1, detail->appId);
    always("appName"_L1, detail->appName);
    always("appSlug"_L1, detail->appSlug);
    if (app)
        out.key("appType"_L1).value(typeText(app->appType));
    always("body"_L1, detail->body);
    present("eventType"_L1, detail->eventType);
    // For outgoing apps the three forwarding keys are dropped, and a note is added between method
    // and parentId instead.
    if (!outgoing) {
        present("forwardResponseBody"_L1, detail->forwardResponseBody);
        present("forwardResponseHeaders"_L1, detail->forwardResponseHeaders);
        always("forwardStatus"_L1, detail->forwardStatus);
    }
    always("headers"_L1, detail->headers);
    always("id"_L1, detail->id);
    always("method"_L1, detail->method);
    if (outgoing)
        out.key("note"_L1).value(
            "This is an outgoing app. It captures traffic only. There's no forwarding or replay."_L1);
    present("parentId"_L1, detail->parentId);
    always("receivedAt"_L1, detail->receivedAt);
    out.endObject();
    return textResult(out.take());
}

ToolResult handleGetReplays(const json::Value &arguments, MCPDatabase &db)
{
    const std::optional<qint64> id = integerArgument(arguments, kPayloadId);
    if (!id)
        return requiredMissing(kPayloadId);
    JsonWriter out;
    // There is no existence check here; the reply is whatever replayChain writes for this id.
    db.replayChain(out, *id);
    return textResult(out.take());
}

ToolResult handleGetErrors(const json::Value &arguments, MCPDatabase &db)
{
    // Every argument is optional; an absent or unreadable slug or since removes that filter.
    JsonWriter out;
    db.errorPayloads(out, textArgument(arguments, kAppSlug), dateArgument(arguments, QStringLiteral("since")),
                     limitArgument(arguments, 50));
    return textResult(out.take());
}

ToolResult handleSearchPayloads(const json::Value &arguments, MCPDatabase &db)
{
    const std::optional<QString> query = textArgument(arguments, QStringLiteral("query"));
    // An empty string is rejected the same way as a missing query.
    if (!query || query->isEmpty())
        return requiredMissing(QStringLiteral("query"));
    JsonWriter out;
    db.searchPayloads(out, *query, textArgument(arguments, kAppSlug), limitArgument(arguments, 20));
    return textResult(out.take());
}

ToolResult handleConfigureApp(const json::Value &arguments, MCPDatabase &db)
{
    const std::optional<QString> slug = textArgument(arguments, kAppSlug);
    if (!slug)
        return requiredMissing(kAppSlug);
    const std::optional<QString> localUrl = textArgument(arguments, QStringLiteral("local_url"));
    const std::optional<bool> isForwardingEnabled = booleanArgument(arguments, QStringLiteral("is_forwarding_enabled"));
    const std::optional<bool> isListening = booleanArgument(arguments, QStringLiteral("is_listening"));

    // A bad local_url fails here, before anything is written.
    if (localUrl && !net::isParsableUrl(*localUrl))
        return errorResult(QStringLiteral("Invalid URL: ") + *localUrl);
    // A slug with no recognised field is an error, not a no-op. Fields of the wrong type count as
    // absent, e.g. is_listening given as "yes".
    if (!localUrl && !isForwardingEnabled && !isListening) {
        return errorResult(
            QStringLiteral("Provide at least one field to update: local_url, is_forwarding_enabled, is_listening"));
    }

    const std::optional<WebhookApp> app = db.updateApp(*slug, localUrl, isForwardingEnabled, isListening);
    // None here means no app has the slug, and nothing was changed.
    if (!app)
        return errorResult(QStringLiteral("App not found: ") + *slug);

    // The reply echoes only the editable settings as stored after the update, with localUrl only
    // when set.
    QJsonObject settings{
        {QStringLiteral("slug"), app->slug},
        {QStringLiteral("name"), app->name},
        {QStringLiteral("isListening"), app->isListening},
        {QStringLiteral("isForwardingEnabled"), app->isForwardingEnabled},
    };
    if (app->localUrl)
        settings.insert(QStringLiteral("localUrl"), *app->localUrl);
    return textResult(settings);
}

} // namespace velquist::mcp
