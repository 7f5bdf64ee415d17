// SPDX-License-Identifier: MIT
#pragma once

// A database file with apps and payloads for the inspector's model and view
// tests.

#include "core/records.h"
#include "storage/app_database.h"
#include "support/record_builders.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace velquist::testing {

// Times on one fixed UTC day at hour 10, so tests order payloads by minute and second; at(5, 30)
// is 10:05:30.
inline QDateTime at(int minute, int second = 0)
{
    return QDateTime(QDate(2025, 3, 4), QTime(10, minute, second), Qt::UTC);
}

struct InspectorFixture
{
    // Declared before the database, so the folder exists when the database file is opened and
    // outlives the database on destruction.
    QTemporaryDir dir;
    std::unique_ptr<AppDatabase> database;

    InspectorFixture() : database(std::make_unique<AppDatabase>(dir.filePath(QStringLiteral("velquist.sqlite")))) {}

    // Each app gets base relay id "base-<slug>" and creation time at(0); returns what insertApp
    // returns.
    qint64 addApp(const QString &slug, std::optional<QString> localUrl = {}, bool forwarding = false)
    {
        return database->insertApp(AppBuilder(slug)
                                       .baseRelayId(QStringLiteral("base-") + slug)
                                       .localUrl(std::move(localUrl))
                                       .forwarding(forwarding)
                                       .createdAt(at(0)));
    }

    // Builds a payload without storing it; add() stores the same payload and returns the inserted
    // id.
    static Payload payload(qint64 appId, const QDateTime &receivedAt, const QString &body,
                           std::optional<QString> eventType = {}, const QString &method = QStringLiteral("POST"))
    {
        return PayloadBuilder(appId, receivedAt).method(method).body(body).eventType(std::move(eventType));
    }

    qint64 add(qint64 appId, const QDateTime &receivedAt, const QString &body, std::optional<QString> eventType = {},
               const QString &method = QStringLiteral("POST"))
    {
        return database->insertPayload(payload(appId, receivedAt, body, std::move(eventType), method));
    }
};

} // namespace velquist::testing
