// SPDX-License-Identifier: MIT
#pragma once

// Header only: tests that link velquist_shell include it.

#include "capture/local_listener.h"
#include "capture/payload_ingester.h"
#include "capture/relay_account.h"
#include "capture/web_socket_manager.h"
#include "shell/app_commands.h"
#include "shell/app_services.h"
#include "shell/app_state.h"
#include "shell/apps_observer.h"
#include "shell/cloud_sync.h"
#include "shell/mcp_process_manager.h"
#include "shell/payload_reads.h"
#include "shell/replay_service.h"
#include "shell/view_services.h"
#include "storage/app_database.h"

#include <memory>

namespace velquist::testing {

// An AppState wired to real services as the program wires it: the capture
// path's services, cloud sync, the apps observer that feeds the state, the app
// commands and the payload reads. The listener starts only when asked (view
// tests need none). The services are reached through the object, so a test
// reads like the program's composition root.
class WiredState : public AppState
{
public:
    struct Options
    {
        quint16 listenerPort = 0;
        bool startListener = false;
        ApplicationActivation *activation = nullptr;
    };

    WiredState(std::unique_ptr<AppDatabase> database, Options options)
        : AppState(AppState::Options{options.activation}),
          m_services(std::make_unique<AppServices>(std::move(database), AppServices::Options{options.listenerPort})),
          m_cloudSync(std::make_unique<CloudSync>(m_services->database(), m_services->relayAccount(),
                                                  m_services->webSocketManager())),
          m_observer(std::make_unique<AppsObserver>(m_services->database(), m_services->relayAccount(),
                                                    m_cloudSync.get(), *this)),
          m_commands(std::make_unique<AppCommands>(m_services->database(), m_services->relayAccount(),
                                                   m_cloudSync.get(), &m_services->webSocketManager()))
    {
        if (options.startListener)
            m_services->localListener().start();
    }

    ~WiredState() override
    {
        // No more deliveries into the state while the services go away.
        m_observer.reset();
    }

    AppServices &services() const { return *m_services; }
    AppDatabase &database() const { return m_services->database(); }
    RelayAccount &relayAccount() const { return m_services->relayAccount(); }
    PayloadIngester &ingester() const { return m_services->ingester(); }
    WebSocketManager &webSocketManager() const { return m_services->webSocketManager(); }
    LocalListener &localListener() const { return m_services->localListener(); }
    MCPProcessManager &mcpManager() const { return m_services->mcpManager(); }
    CloudSync &cloudSync() const { return *m_cloudSync; }
    AppsObserver &appsObserver() const { return *m_observer; }
    AppCommands &commands() const { return *m_commands; }
    PayloadReads &payloadReads() const { return m_services->payloadReads(); }
    ReplayService &replayService() const { return m_services->replayService(); }
    ViewServices viewServices() const
    {
        return ViewServices{*m_commands, m_services->mcpManager(), m_services->payloadReads(),
                            m_services->replayService(), m_services->database()};
    }

    QCoro::Task<> registerAppWithCloud(WebhookApp app) { return m_cloudSync->registerAppWithCloud(std::move(app)); }
    void syncWebSocketConnections(const QList<WebhookApp> &apps) { m_cloudSync->syncWebSocketConnections(apps); }

private:
    std::unique_ptr<AppServices> m_services;
    std::unique_ptr<CloudSync> m_cloudSync;
    std::unique_ptr<AppsObserver> m_observer;
    std::unique_ptr<AppCommands> m_commands;
};

} // namespace velquist::testing
