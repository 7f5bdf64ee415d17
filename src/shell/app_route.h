// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

namespace velquist {

// A place in the main window: an app, or one payload of an app.
struct AppRoute
{
    enum class Kind { app, payload };

    Kind kind = Kind::app;
    qint64 appId = 0;
    qint64 payloadId = 0; // only for Kind::payload

    static AppRoute app(qint64 appId) { return {Kind::app, appId, 0}; }
    static AppRoute payload(qint64 appId, qint64 payloadId) { return {Kind::payload, appId, payloadId}; }

    friend bool operator==(const AppRoute &a, const AppRoute &b)
    {
        return a.kind == b.kind && a.appId == b.appId && (a.kind == Kind::app || a.payloadId == b.payloadId);
    }
};

} // namespace velquist
