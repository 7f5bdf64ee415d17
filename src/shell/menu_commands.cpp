// SPDX-License-Identifier: MIT
#include "shell/menu_commands.h"

#include "platform/software_updater.h"
#include "shell/app_state.h"

#include <QUuid>

namespace velquist::menu_commands {

void newApp(AppState &state)
{
    state.setIsShowingCreation(true);
}

void renewToken(AppState &state, Token token)
{
    // A new UUID on each call makes the stored token differ from the previous one, even when the
    // same command repeats.
    const QUuid fresh = QUuid::createUuid();
    switch (token) {
    case Token::payloadSearchFocus:
        state.setPayloadSearchFocusToken(fresh);
        break;
    case Token::replaySelection:
        state.setReplaySelectionToken(fresh);
        break;
    }
}

bool canFocusPayloadSearch(const AppState &state)
{
    return state.selectedAppId().has_value();
}

bool canReplaySelectedPayload(const AppState &state)
{
    const std::optional<WebhookApp> app = state.selectedApp();
    if (!app || !state.selectedPayloadId())
        return false;
    return app->isForwardingEnabled && app->localUrl.has_value();
}

QString supportAddress()
{
    // The name is qualified because an unqualified call here would find this function itself and
    // recurse.
    return velquist::supportAddress();
}

QCoro::Task<MailLinkOutcome> openMailLink(QUrl mail)
{
    // The name is qualified for the same reason as supportAddress(); the URL is moved straight
    // through to the platform call.
    return velquist::openMailLink(std::move(mail));
}

QUrl feedbackMailUrl(const QString &supportAddress)
{
    // An empty address gives a default QUrl, which is invalid, so callers can test isValid().
    if (supportAddress.isEmpty())
        return {};
    // StrictMode makes parsing fail on malformed input instead of repairing it; the subject is
    // already percent-encoded.
    return QUrl(QStringLiteral("mailto:") + supportAddress + QStringLiteral("?subject=Velquist%20Feedback"),
                QUrl::StrictMode);
}

} // namespace velquist::menu_commands
