// SPDX-License-Identifier: MIT
#include "capture/service_endpoints.h"

#include <QtGlobal>

#ifndef VELQUIST_BUILTIN_API_BASE_URL
#error "VELQUIST_BUILTIN_API_BASE_URL must come from the build (cache setting VELQUIST_API_BASE_URL)"
#endif
#ifndef VELQUIST_BUILTIN_WS_BASE_URL
#error "VELQUIST_BUILTIN_WS_BASE_URL must come from the build (cache setting VELQUIST_WS_BASE_URL)"
#endif

namespace velquist {

QUrl builtInAPIBaseURL()
{
    // Parsed strictly as well, so a build value that is not a well-formed URL gives a QUrl whose
    // isValid() is false rather than a repaired one.
    return QUrl(QStringLiteral(VELQUIST_BUILTIN_API_BASE_URL), QUrl::StrictMode);
}

QString builtInRelayWebSocketBaseURL()
{
    return QStringLiteral(VELQUIST_BUILTIN_WS_BASE_URL);
}

QUrl apiBaseURL()
{
    const QString value = qEnvironmentVariable("VELQUIST_API_BASE_URL");
    if (!value.isEmpty()) {
        // Strict parsing: text a URL parser would refuse (blanks, stray "%")
        // falls back instead of being silently repaired.
        const QUrl url(value, QUrl::StrictMode);
        if (url.isValid())
            return url;
    }
    // Reached both when the variable is unset or empty and when its text fails the strict parse;
    // either way the built-in endpoint is used and nothing is logged.
    return builtInAPIBaseURL();
}

QString relayWebSocketBaseURL()
{
    QString value = qEnvironmentVariable("VELQUIST_WS_BASE_URL");
    // No parse here: connect() in the WebSocket manager parses the whole URL built on this base
    // and drops the attempt when it is invalid.
    return value.isEmpty() ? builtInRelayWebSocketBaseURL() : value;
}

} // namespace velquist
