// SPDX-License-Identifier: MIT
#pragma once

// The real AppState and services over a database file in an isolated home,
// for the view tests (no listener, no relay credentials).

#include "storage/app_database.h"
#include "support/inspector_fixture.h"
#include "support/isolated_home.h"
#include "support/wired_state.h"

#include <QTest>

#include <memory>

namespace velquist::testing {

struct ViewsFixture
{
    IsolatedHome home;
    QTemporaryDir dir;
    AppDatabase *database = nullptr;
    std::unique_ptr<WiredState> appState;

    ViewsFixture()
    {
        auto opened = std::make_unique<AppDatabase>(dir.filePath(QStringLiteral("velquist.sqlite")));
        database = opened.get();
        appState = std::make_unique<WiredState>(std::move(opened), WiredState::Options{});
    }

    // A replay's forward runs on by itself; it ends inside its test.
    ~ViewsFixture()
    {
        (void)QTest::qWaitFor([this] { return appState->replayService().forwardsInFlight() == 0; }, 15000);
    }

    WebhookApp addApp(const QString &slug, std::optional<QString> localUrl = {}, bool forwarding = false,
                      WebhookApp::AppType type = WebhookApp::AppType::incoming)
    {
        WebhookApp app;
        app.name = QStringLiteral("App ") + slug;
        app.slug = slug;
        app.appType = type;
        app.baseRelayId = QStringLiteral("base-") + slug;
        app.localUrl = std::move(localUrl);
        app.isForwardingEnabled = forwarding;
        app.createdAt = at(0);
        app.id = database->insertApp(app);
        return app;
    }

    ViewServices services() const { return appState->viewServices(); }

    Payload add(qint64 appId, const QDateTime &receivedAt, const QString &body, std::optional<QString> eventType = {},
                std::optional<qint64> parentId = {})
    {
        Payload payload = InspectorFixture::payload(appId, receivedAt, body, std::move(eventType));
        payload.parentId = parentId;
        payload.id = database->insertPayload(payload);
        return payload;
    }
};

} // namespace velquist::testing
