// SPDX-License-Identifier: MIT
#include "shell/app_services.h"

#include "capture/http_forwarder.h"
#include "capture/local_listener.h"
#include "capture/payload_ingester.h"
#include "capture/relay_account.h"
#include "capture/web_socket_manager.h"
#include "platform/user_defaults.h"
#include "shell/mcp_process_manager.h"
#include "storage/app_database.h"

namespace velquist {

// The order of construction matters: the ingester takes the database and forwarder, the socket
// manager takes the database, relay account and ingester, and the listener takes the ingester.
AppServices::AppServices(std::unique_ptr<AppDatabase> database, Options options)
    : m_mcpManager(std::make_unique<MCPProcessManager>()), m_database(std::move(database))
{
    // The settings are lent as a raw pointer for the provisioned call inside this constructor; the
    // object itself is destroyed when the constructor ends.
    const std::unique_ptr<QSettings> userDefaults = openUserDefaults();
    RelayAccount::Provisioning provisioning;
    provisioning.settings = userDefaults.get();
    m_relayAccount = RelayAccount::provisioned(provisioning);

    m_forwarder = std::make_unique<HTTPForwarder>();
    m_ingester = std::make_unique<PayloadIngester>(*m_database, *m_forwarder);
    m_webSocketManager = std::make_unique<WebSocketManager>(*m_database, *m_relayAccount, *m_ingester);
    m_localListener = std::make_unique<LocalListener>(*m_ingester, options.listenerPort);
}

// Defined here, where the service types are complete, since std::unique_ptr needs complete types
// to delete them.
AppServices::~AppServices() = default;

} // namespace velquist
