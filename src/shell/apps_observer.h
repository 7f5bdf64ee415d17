// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"

#include <QList>
#include <QObject>

#include <memory>

namespace velquist {

class AppDatabase;
class AppState;
class CloudSync;
class ObservationHandle;
class RelayAccount;

// Feeds AppState table "app": every committed change of the table, read off
// the GUI thread, becomes the state's apps list in a later GUI-thread task.
// Each list then goes to the cloud sync (relay sockets for listening,
// registered apps), and the first non-empty one retries the registrations
// still pending. Lists that arrive while the relay account is still reading
// its credentials wait for it, in order. Mirrors the sync's registering flag
// on the state. `cloudSync` may be null (the state only).
class AppsObserver : public QObject
{
    Q_OBJECT

public:
    AppsObserver(AppDatabase &database, RelayAccount &relayAccount, CloudSync *cloudSync, AppState &state,
                 QObject *parent = nullptr);
    ~AppsObserver() override;

Q_SIGNALS:
    // A list was handed to the state (also one equal to what it held).
    void applied();

private:
    void applyWhenProvisioned(const QList<WebhookApp> &apps);
    void apply(const QList<WebhookApp> &apps);

    RelayAccount &m_relayAccount;
    CloudSync *m_cloudSync;
    AppState &m_state;
    // Delivered while the relay account was still provisioning.
    QList<QList<WebhookApp>> m_held;
    std::unique_ptr<ObservationHandle> m_observation;
};

} // namespace velquist
