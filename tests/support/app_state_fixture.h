// SPDX-License-Identifier: MIT
#pragma once

// Header only: tests that link velquist_shell include it.

#include "shell/application_activation.h"
#include "support/isolated_home.h"
#include "support/wired_state.h"

#include <QStringList>
#include <QTest>

#include <memory>

namespace velquist::testing {

// Records what navigation asks of the desktop.
class RecordingActivation : public ApplicationActivation
{
public:
    void activateIgnoringOtherApps() override { calls.append(QStringLiteral("activate")); }
    bool frontFirstKeyableWindow() override
    {
        calls.append(QStringLiteral("front"));
        tokensAtFront.append(qEnvironmentVariable("XDG_ACTIVATION_TOKEN"));
        return true;
    }
    QStringList calls;
    // The activation token waiting for the platform at each "front".
    QStringList tokensAtFront;
};

// A real AppState wired to its services on a database in an isolated home,
// the listener (started) on a free port and the service endpoints on a closed
// local port, so nothing leaves the machine.
class AppStateFixture
{
public:
    AppStateFixture()
        : m_api("VELQUIST_API_BASE_URL", QByteArray("http://127.0.0.1:9")),
          m_relay("VELQUIST_WS_BASE_URL", QByteArray("ws://127.0.0.1:9")),
          m_relayId("VELQUIST_RELAY_ID", QByteArray("base")),
          m_token("VELQUIST_RELAY_TOKEN", QByteArray("token"))
    {
        WiredState::Options options;
        options.startListener = true;
        options.activation = &activation;
        state = std::make_unique<WiredState>(
            std::make_unique<AppDatabase>(home.filePath(QStringLiteral("velquist.sqlite"))), options);
    }

    // Inserts an app and waits until the state lists it.
    WebhookApp addApp(const QString &name, bool listening = false,
                      WebhookApp::AppType type = WebhookApp::AppType::incoming)
    {
        WebhookApp app;
        app.name = name;
        app.appType = type;
        app.isListening = listening;
        return addApp(app);
    }

    // Fills in slug, base relay id and creation time when missing.
    WebhookApp addApp(WebhookApp app)
    {
        const QString name = app.name;
        if (app.slug.isEmpty())
            app.slug = name.toLower().replace(u' ', u'-');
        app.baseRelayId = QStringLiteral("base");
        app.cloudStatus = WebhookApp::CloudStatus::failed;
        if (!app.createdAt.isValid())
            app.createdAt = QDateTime::currentDateTimeUtc();
        app.id = state->database().insertApp(app);
        const qsizetype before = state->apps().size();
        if (!QTest::qWaitFor([&] { return state->apps().size() > before; }, 5000))
            qWarning("the state did not list the new app %s", qPrintable(name));
        return app;
    }

    void setListening(qint64 appId, bool listening) { state->database().setListening(listening, appId); }

    IsolatedHome home;
    RecordingActivation activation;
    std::unique_ptr<WiredState> state;

private:
    ScopedEnvironmentVariable m_api;
    ScopedEnvironmentVariable m_relay;
    ScopedEnvironmentVariable m_relayId;
    ScopedEnvironmentVariable m_token;
};

} // namespace velquist::testing
