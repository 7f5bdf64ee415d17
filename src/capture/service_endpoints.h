// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QUrl>

namespace velquist {

// The service API endpoint built into this program (an HTTPS URL of scheme and
// host only, a build setting).
QUrl builtInAPIBaseURL();
// The relay endpoint built into this program (a WSS URL of scheme and host
// only, a build setting).
QString builtInRelayWebSocketBaseURL();

// Base URL of the service API: VELQUIST_API_BASE_URL when it is set and
// parses as a URL (empty does not), else the built-in endpoint. Read anew at
// each call.
QUrl apiBaseURL();

// Base of the relay WebSocket URLs: VELQUIST_WS_BASE_URL when it is set and not
// empty, taken unchecked, else the built-in endpoint. Read anew at each call.
QString relayWebSocketBaseURL();

} // namespace velquist
