// SPDX-License-Identifier: MIT
#include "shell/apps_observer.h"

#include "capture/relay_account.h"
#include "core/console_line.h"
#include "shell/app_state.h"
#include "shell/cloud_sync.h"
#include "storage/app_database.h"
#include "storage/queries.h"
#include "storage/value_observation.h"

namespace velquist {

AppsObserver::AppsObserver(AppDatabase &database, RelayAccount &relayAccount, CloudSync *cloudSync, AppState &state,
                           QObject *parent)
    : QObject(parent), m_relayAccount(relayAccount), m_cloudSync(cloudSync), m_state(state)
{
    if (m_cloudSync) {
        connect(m_cloudSync, &CloudSync::isRegisteringCloudChanged, this,
                [this] { m_state.setIsRegisteringCloud(m_cloudSync->isRegisteringCloud()); });
    }
    connect(&m_relayAccount, &RelayAccount::provisioningFinished, this, [this] {
        const QList<QList<WebhookApp>> held = std::exchange(m_held, {});
        for (const QList<WebhookApp> &apps : held)
            apply(apps);
    });
    m_observation = observeValue<QList<WebhookApp>>(
        database.writer(), {QStringLiteral("app")}, this, [](Connection &db) { return queries::allApps(db); },
        [this](const QList<WebhookApp> &apps) {
            // Applied in a later GUI-thread task, also the first value; a task
            // still queued when the observer goes away is dropped with it.
            QMetaObject::invokeMethod(
                this, [this, apps] { applyWhenProvisioned(apps); }, Qt::QueuedConnection);
        },
        [](const DatabaseError &error) {
            writeConsoleLine(QStringLiteral("App observation error: ") + error.description());
        });
}

AppsObserver::~AppsObserver()
{
    // No more deliveries while the members go away.
    m_observation.reset();
}

void AppsObserver::applyWhenProvisioned(const QList<WebhookApp> &apps)
{
    // The first registrations and relay sync need the credentials, which the
    // secret store may still be reading: lists wait for it, in order.
    if (m_relayAccount.isProvisioning()) {
        m_held.append(apps);
        return;
    }
    apply(apps);
}

void AppsObserver::apply(const QList<WebhookApp> &apps)
{
    const bool firstLoad = m_state.apps().isEmpty() && !apps.isEmpty();
    m_state.applyAppsUpdate(apps);
    if (m_cloudSync) {
        m_cloudSync->syncWebSocketConnections(apps);
        if (firstLoad)
            m_cloudSync->retryPendingCloudRegistrations(m_state.apps());
    }
    Q_EMIT applied();
}

} // namespace velquist
