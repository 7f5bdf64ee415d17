// SPDX-License-Identifier: MIT
#include "capture/relay_account.h"

#include "capture/capture_log.h"

#include <QCoroSignal>
#include <QSettings>
#include <QTimer>

#include <qt6keychain/keychain.h>

namespace velquist {

namespace {

std::optional<QString> nonEmpty(QString value)
{
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

} // namespace

RelayAccount::RelayAccount(QObject *parent) : QObject(parent) {}

RelayAccount::RelayAccount(std::optional<QString> baseRelayId, std::optional<QString> authToken, QObject *parent)
    : QObject(parent), m_baseRelayId(std::move(baseRelayId)), m_authToken(std::move(authToken))
{
}

RelayAccount::~RelayAccount() = default;

std::unique_ptr<RelayAccount> RelayAccount::provisioned(const Provisioning &provisioning, QObject *parent)
{
    auto account = std::make_unique<RelayAccount>(parent);

    std::optional<QString> id = nonEmpty(qEnvironmentVariable("VELQUIST_RELAY_ID"));
    if (!id && provisioning.settings)
        id = nonEmpty(provisioning.settings->value(QLatin1String(kSettingsKey)).toString());
    account->m_baseRelayId = std::move(id);

    if (qEnvironmentVariableIsSet("VELQUIST_RELAY_TOKEN"))
        account->m_authToken = nonEmpty(qEnvironmentVariable("VELQUIST_RELAY_TOKEN"));
    else
        account->readTokenFromSecretStore(provisioning.bundleId, provisioning.secretStoreWait);
    return account;
}

void RelayAccount::readTokenFromSecretStore(const QString &service, std::chrono::milliseconds wait)
{
    // The job deletes itself when it finishes. It must never be deleted
    // earlier: the store's callback holds a plain pointer to it.
    auto *job = new QKeychain::ReadPasswordJob(service);
    job->setKey(QLatin1String(kSecretStoreKey));
    job->setInsecureFallback(false);
    m_readingSecretStore = true;
    QObject::connect(job, &QKeychain::Job::finished, this, [this](QKeychain::Job *finished) {
        m_readingSecretStore = false;
        if (finished->error() == QKeychain::NoError) {
            const auto token = nonEmpty(static_cast<QKeychain::ReadPasswordJob *>(finished)->textData());
            // A token set meanwhile by someone else wins.
            if (token && !m_authToken)
                setAuthToken(token);
        } else {
            // The store's own message; it never holds the secret.
            qCDebug(lcCapture) << "no relay token from the secret store:" << finished->errorString();
        }
        endProvisioning();
        Q_EMIT secretStoreReadFinished();
    });
    // Start-up holds the first registration and relay sync until the token
    // is here or this wait has passed; a store that takes longer (an unlock
    // prompt) fills the token in later.
    if (wait > std::chrono::milliseconds::zero()) {
        m_provisioning = true;
        QTimer::singleShot(wait, this, &RelayAccount::endProvisioning);
    }
    job->start();
}

void RelayAccount::endProvisioning()
{
    if (!m_provisioning)
        return;
    m_provisioning = false;
    Q_EMIT provisioningFinished();
}

QCoro::Task<> RelayAccount::untilProvisioned()
{
    if (m_provisioning)
        co_await qCoro(this, &RelayAccount::provisioningFinished);
}

void RelayAccount::setBaseRelayId(const std::optional<QString> &baseRelayId)
{
    if (m_baseRelayId == baseRelayId)
        return;
    m_baseRelayId = baseRelayId;
    Q_EMIT baseRelayIdChanged();
}

void RelayAccount::setAuthToken(const std::optional<QString> &authToken)
{
    if (m_authToken == authToken)
        return;
    m_authToken = authToken;
    Q_EMIT authTokenChanged();
}

void RelayAccount::setCloudRelayOffline(bool offline)
{
    if (m_cloudRelayOffline == offline)
        return;
    m_cloudRelayOffline = offline;
    Q_EMIT cloudRelayOfflineChanged();
}

} // namespace velquist
