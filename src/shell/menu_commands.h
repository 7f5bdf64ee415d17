// SPDX-License-Identifier: MIT
#pragma once

#include "platform/mail_link.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

namespace velquist {

class AppState;

// What the menu commands do and when they are enabled. They only change
// AppState; the views that watch it do the work.
namespace menu_commands {

enum class Token { payloadSearchFocus, replaySelection };

// "New App": shows the creation sheet (no change when it is already shown).
void newApp(AppState &state);
// Sets the token to a fresh random UUID, so every use notifies.
void renewToken(AppState &state, Token token);

// "Focus Payload Search": while an app id is selected, whether or not it
// names an existing app.
bool canFocusPayloadSearch(const AppState &state);
// "Replay Selected Payload": a selected app that exists in the list, a
// selected payload id, and forwarding on with a stored local URL (an empty
// one counts). The payload row itself is not read.
bool canReplaySelectedPayload(const AppState &state);

// mailto:<address>?subject=Velquist%20Feedback; invalid when the address
// does not make a valid link.
QUrl feedbackMailUrl(const QString &supportAddress);
// The address "Send Feedback..." writes to.
QString supportAddress();
// Hands the feedback mail link to the desktop's mail program.
QCoro::Task<MailLinkOutcome> openMailLink(QUrl mail);

} // namespace menu_commands
} // namespace velquist
