// SPDX-License-Identifier: MIT
#pragma once

// A database file with apps and payloads for the inspector's model and view
// tests.

#include "core/records.h"
#include "storage/app_database.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace velquist::testing {

inline QDateTime at(int minute, int second = 0)
{
    return QDateTime(QDate(2025, 3, 4), QTime(10, minute, second), Qt::UTC);
}

struct InspectorFixture {
    QTemporaryDir dir;
    std::unique_ptr<AppDatabase> database;

    InspectorFixture() : database(std::make_unique<AppDatabase>(dir.filePath(QStringLiteral("velquist.sqlite")))) { }

    qint64 addApp(const QString &slug, std::optional<QString> localUrl = {}, bool forwarding = false)
    {
        WebhookApp app;
        app.name = QStringLiteral("App ") + slug;
        app.slug = slug;
        app.baseRelayId = QStringLiteral("base-") + slug;
        app.localUrl = std::move(localUrl);
        app.isForwardingEnabled = forwarding;
        app.createdAt = at(0);
        return database->insertApp(app);
    }

    static Payload payload(qint64 appId, const QDateTime &receivedAt, const QString &body,
        std::optional<QString> eventType = {}, const QString &method = QStringLiteral("POST"))
    {
        Payload p;
        p.appId = appId;
        p.method = method;
        p.headers = QStringLiteral(R"({"Content-Type":"application\/json"})");
        p.body = body;
        p.eventType = std::move(eventType);
        p.receivedAt = receivedAt;
        return p;
    }

    qint64 add(qint64 appId, const QDateTime &receivedAt, const QString &body, std::optional<QString> eventType = {},
        const QString &method = QStringLiteral("POST"))
    {
        return database->insertPayload(payload(appId, receivedAt, body, std::move(eventType), method));
    }
};

} // namespace velquist::testing
