// SPDX-License-Identifier: MIT
#include "mcp/replay_tool.h"

#include "core/character_cut.h"
#include "mcp/mcp_database.h"
#include "mcp/mcp_tools.h"
#include "mcp/replay_forwarder.h"

namespace velquist::mcp {

namespace {

// Cap on the characters of the response body put in the tool's reply; the database is given the
// whole body as the forwarder returned it.
constexpr qsizetype kReturnedResponseBodyLimit = 2000;

} // namespace

// Uses a forwarder with its default exchange limit; the temporary lives to the end of the full
// expression, so it outlasts the awaited forward.
QCoro::Task<ToolResult> handleReplayPayload(json::Value arguments, MCPDatabase &db)
{
    co_return co_await handleReplayPayload(std::move(arguments), db, ReplayForwarder());
}

QCoro::Task<ToolResult> handleReplayPayload(json::Value arguments, MCPDatabase &db, const ReplayForwarder &forwarder)
{
    // When integerArgument gives no value the call ends with an error result and the database
    // isn't read.
    const std::optional<qint64> payloadId = integerArgument(arguments, QStringLiteral("payload_id"));
    if (!payloadId)
        co_return errorResult(QStringLiteral("payload_id is required"));
    const QString idText = QString::number(*payloadId);

    const std::optional<PayloadDetail> detail = db.payloadDetail(*payloadId);
    if (!detail)
        co_return errorResult(QStringLiteral("Payload not found: ") + idText);
    // A payload without an app slug and a slug naming no app both end in the same error.
    const std::optional<WebhookApp> app = detail->appSlug ? db.app(*detail->appSlug) : std::nullopt;
    if (!app)
        co_return errorResult(QStringLiteral("App not found for payload ") + idText);
    if (app->appType == WebhookApp::AppType::outgoing) {
        co_return errorResult(u'\'' + app->slug
                              + QStringLiteral("' is an outgoing app. Outgoing apps capture traffic from the user's "
                                               "own code, so replay isn't applicable."));
    }
    if (!app->localUrl || app->localUrl->isEmpty()) {
        co_return errorResult(QStringLiteral("No local URL configured for app '") + app->slug
                              + QStringLiteral("'. Use configure_app to set one."));
    }

    // Missing stored fields fall back to POST and "{}"; a body argument replaces the stored body,
    // and with neither the body is empty. The event type is detected from the body actually sent.
    const QString method = detail->method.value_or(QStringLiteral("POST"));
    const QString headerText = detail->headers.value_or(QStringLiteral("{}"));
    const QString body = textArgument(arguments, QStringLiteral("body")).value_or(detail->body.value_or(QString()));
    const HeaderMap headers = decodeHeaderJSON(headerText);
    const std::optional<QString> eventType = Payload::detectEventType(headers, body);

    // Stored before sending, so the replay is on record even if the send hangs.
    const qint64 replayId = db.insertReplay(*app->id, method, headerText, body, eventType, *payloadId);
    const ForwardResult sent = co_await forwarder.forward(method, headers, body, *app->localUrl);
    // A send that fails still yields a ForwardResult, so its outcome is stored and returned like
    // any other.
    db.storeForwardResult(replayId, StoredForwardResult::of(sent.statusCode, sent.responseBody, sent.responseHeaders));

    QJsonObject result{
        {QStringLiteral("replayPayloadId"), replayId},
        {QStringLiteral("forwardStatus"), sent.statusCode},
    };
    // An empty response body is left out of the reply rather than sent as an empty string.
    if (!sent.responseBody.isEmpty())
        result.insert(QStringLiteral("responseBody"), firstCharacters(sent.responseBody, kReturnedResponseBodyLimit));
    co_return textResult(result);
}

} // namespace velquist::mcp
