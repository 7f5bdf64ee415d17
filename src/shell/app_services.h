// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

#include <memory>

namespace velquist {

class AppDatabase;
class HTTPForwarder;
class LocalListener;
class MCPProcessManager;
class PayloadIngester;
class PayloadReads;
class RelayAccount;
class ReplayService;
class WebSocketManager;

// The services of the capture path, built once in dependency order and owned
// for the whole run by the program (or a test). Lives on the GUI thread.
// Nothing is started here; the listener waits for start().
class AppServices
{
public:
    struct Options
    {
        // The local capture port; tests use their own.
        quint16 listenerPort = 8747;
    };

    // Takes the opened database.
    AppServices(std::unique_ptr<AppDatabase> database, Options options);
    ~AppServices();
    AppServices(const AppServices &) = delete;
    AppServices &operator=(const AppServices &) = delete;

    AppDatabase &database() const { return *m_database; }
    RelayAccount &relayAccount() const { return *m_relayAccount; }
    // Forwards of captures and replays.
    HTTPForwarder &forwarder() const { return *m_forwarder; }
    PayloadIngester &ingester() const { return *m_ingester; }
    WebSocketManager &webSocketManager() const { return *m_webSocketManager; }
    LocalListener &localListener() const { return *m_localListener; }
    MCPProcessManager &mcpManager() const { return *m_mcpManager; }
    ReplayService &replayService() const { return *m_replayService; }
    PayloadReads &payloadReads() const { return *m_payloadReads; }

private:
    // Declaration order is construction order; destruction runs in reverse,
    // so the database outlives everything that uses it.
    std::unique_ptr<MCPProcessManager> m_mcpManager;
    std::unique_ptr<AppDatabase> m_database;
    std::unique_ptr<RelayAccount> m_relayAccount;
    std::unique_ptr<HTTPForwarder> m_forwarder;
    std::unique_ptr<ReplayService> m_replayService;
    std::unique_ptr<PayloadReads> m_payloadReads;
    std::unique_ptr<PayloadIngester> m_ingester;
    std::unique_ptr<WebSocketManager> m_webSocketManager;
    std::unique_ptr<LocalListener> m_localListener;
};

} // namespace velquist
