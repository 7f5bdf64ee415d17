#include "mcp/query_tools.h"

#include "mcp/mcp_database.h"
#include "mcp/mcp_tools.h"

#include <QUrl>

namespace velquist::mcp {

namespace {

const QString kAppSlug = QStringLiteral("app_slug");
const QString kPayloadId = QStringLiteral("payload_id");

QString typeText(WebhookApp::AppType type)
{
    return storedText(type);
}

QJsonObject appDict(const WebhookApp &app)
{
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
    if (app.localUrl)
        entry.insert(QStringLiteral("localUrl"), *app.localUrl);
    if (app.relayUrl)
        entry.insert(QStringLiteral("relayUrl"), *app.relayUrl);
    return entry;
}

QJsonObject requiredMissing(const QString &argument)
{
    return errorResult(argument + QStringLiteral(" is required"));
}

} // namespace

QJsonObject handleListApps(MCPDatabase &db)
{
    QJsonArray apps;
    for (const WebhookApp &app : db.listApps())
        apps.append(appDict(app));
    return textResult(apps);
}

QJsonObject handleGetPayloads(const QJsonObject &arguments, MCPDatabase &db)
{
    const std::optional<QString> slug = textArgument(arguments, kAppSlug);
    if (!slug)
        return requiredMissing(kAppSlug);
    const std::optional<QString> eventType = textArgument(arguments, QStringLiteral("event_type"));
    const std::optional<qint64> forwardStatus = integerArgument(arguments, QStringLiteral("forward_status"));
    const std::optional<QDateTime> since = dateArgument(arguments, QStringLiteral("since"));
    const std::optional<QDateTime> until = dateArgument(arguments, QStringLiteral("until"));
    const qint64 limit = limitArgument(arguments, 50);

    const std::optional<WebhookApp> app = db.app(*slug);
    QJsonArray summaries = db.payloads(*slug, eventType, forwardStatus, since, until, limit);

    const bool outgoing = app && app->appType == WebhookApp::AppType::outgoing;
    if (outgoing) {
        // Outgoing apps never forward, so a status would only mislead.
        for (auto entry = summaries.begin(); entry != summaries.end(); ++entry) {
            QJsonObject summary = entry->toObject();
            summary.remove(QStringLiteral("forwardStatus"));
            *entry = summary;
        }
    }
    return textResult(QJsonObject{
        {QStringLiteral("appType"), app ? typeText(app->appType) : QStringLiteral("unknown")},
        {QStringLiteral("note"),
         outgoing ? QStringLiteral("This is an outgoing app. It captures traffic from the user's own code. There's "
                                   "no forwarding, replay, or forward status.")
                  : QStringLiteral("This is an incoming app. It receives webhooks from third parties.")},
        {QStringLiteral("payloads"), summaries},
    });
}

QJsonObject handleGetPayload(const QJsonObject &arguments, MCPDatabase &db)
{
    const std::optional<qint64> id = integerArgument(arguments, kPayloadId);
    if (!id)
        return requiredMissing(kPayloadId);
    std::optional<QJsonObject> detail = db.payloadDetail(*id);
    if (!detail)
        return errorResult(QStringLiteral("Payload not found: ") + QString::number(*id));

    if (const auto app = db.app(detail->value(QStringLiteral("appSlug")).toString())) {
        detail->insert(QStringLiteral("appType"), typeText(app->appType));
        if (app->appType == WebhookApp::AppType::outgoing) {
            detail->remove(QStringLiteral("forwardStatus"));
            detail->remove(QStringLiteral("forwardResponseBody"));
            detail->remove(QStringLiteral("forwardResponseHeaders"));
            detail->insert(QStringLiteral("note"),
                           QStringLiteral("This is an outgoing app. It captures traffic only. There's no "
                                          "forwarding or replay."));
        }
    }
    return textResult(*detail);
}

QJsonObject handleGetReplays(const QJsonObject &arguments, MCPDatabase &db)
{
    const std::optional<qint64> id = integerArgument(arguments, kPayloadId);
    if (!id)
        return requiredMissing(kPayloadId);
    return textResult(db.replayChain(*id));
}

QJsonObject handleGetErrors(const QJsonObject &arguments, MCPDatabase &db)
{
    return textResult(db.errorPayloads(textArgument(arguments, kAppSlug),
                                       dateArgument(arguments, QStringLiteral("since")),
                                       limitArgument(arguments, 50)));
}

QJsonObject handleSearchPayloads(const QJsonObject &arguments, MCPDatabase &db)
{
    const std::optional<QString> query = textArgument(arguments, QStringLiteral("query"));
    if (!query || query->isEmpty())
        return requiredMissing(QStringLiteral("query"));
    return textResult(db.searchPayloads(*query, textArgument(arguments, kAppSlug), limitArgument(arguments, 20)));
}

QJsonObject handleConfigureApp(const QJsonObject &arguments, MCPDatabase &db)
{
    const std::optional<QString> slug = textArgument(arguments, kAppSlug);
    if (!slug)
        return requiredMissing(kAppSlug);
    const std::optional<QString> localUrl = textArgument(arguments, QStringLiteral("local_url"));
    const std::optional<bool> isForwardingEnabled = booleanArgument(arguments, QStringLiteral("is_forwarding_enabled"));
    const std::optional<bool> isListening = booleanArgument(arguments, QStringLiteral("is_listening"));

    if (localUrl && !isParsableUrl(*localUrl))
        return errorResult(QStringLiteral("Invalid URL: ") + *localUrl);
    if (!localUrl && !isForwardingEnabled && !isListening) {
        return errorResult(QStringLiteral(
            "Provide at least one field to update: local_url, is_forwarding_enabled, is_listening"));
    }

    const std::optional<WebhookApp> app = db.updateApp(*slug, localUrl, isForwardingEnabled, isListening);
    if (!app)
        return errorResult(QStringLiteral("App not found: ") + *slug);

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
