// SPDX-License-Identifier: MIT
#pragma once

#include "velquist/build_config.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class QSettings;

namespace velquist {

// The relay credentials and the relay-availability flag, one per run. Lives
// on the GUI thread; views and the relay client follow its properties. Every
// setter stores an equal value silently and notifies only on change.
//
// The token is a secret: nothing here writes it to a log, an error text or a
// file.
class RelayAccount : public QObject
{
    Q_OBJECT
    Q_PROPERTY(std::optional<QString> baseRelayId READ baseRelayId WRITE setBaseRelayId NOTIFY baseRelayIdChanged)
    Q_PROPERTY(std::optional<QString> authToken READ authToken WRITE setAuthToken NOTIFY authTokenChanged)
    Q_PROPERTY(bool cloudRelayOffline READ cloudRelayOffline WRITE setCloudRelayOffline NOTIFY cloudRelayOfflineChanged)

public:
    // Where the program's credentials come from.
    struct Provisioning
    {
        // Names the secret-store entry (service = bundle id, key "relay-token").
        QString bundleId = QString::fromLatin1(kBuiltInBundleId);
        // The user settings, read for "baseRelayId"; none skips them.
        QSettings *settings = nullptr;
        // How long the account counts as provisioning while the secret store
        // has not answered (see isProvisioning()). A later answer still fills
        // the token in (with a change notification) while it is none.
        std::chrono::milliseconds secretStoreWait = std::chrono::seconds(3);
    };

    static constexpr char kSecretStoreKey[] = "relay-token";
    static constexpr char kSettingsKey[] = "baseRelayId";

    explicit RelayAccount(QObject *parent = nullptr);
    RelayAccount(std::optional<QString> baseRelayId, std::optional<QString> authToken, QObject *parent = nullptr);
    ~RelayAccount() override;

    // The account as the program provisions it: VELQUIST_RELAY_ID, else the
    // settings' "baseRelayId"; VELQUIST_RELAY_TOKEN, else the desktop secret
    // store, read only. Empty values count as none; a missing store or entry
    // leaves none. Returns at once; while the secret store is read the account
    // is provisioning (at most `secretStoreWait`). Must run on the thread the
    // account will live on, with an application object present.
    static std::unique_ptr<RelayAccount> provisioned(const Provisioning &provisioning, QObject *parent = nullptr);

    const std::optional<QString> &baseRelayId() const { return m_baseRelayId; }
    const std::optional<QString> &authToken() const { return m_authToken; }
    bool cloudRelayOffline() const { return m_cloudRelayOffline; }

    void setBaseRelayId(const std::optional<QString> &baseRelayId);
    void setAuthToken(const std::optional<QString> &authToken);
    void setCloudRelayOffline(bool offline);

    // Whether a secret-store read started by provisioned() is still out.
    bool isReadingSecretStore() const { return m_readingSecretStore; }
    // Whether start-up should still wait for the credentials: the secret
    // store has neither answered nor used up its wait.
    bool isProvisioning() const { return m_provisioning; }
    // Resumes once the account is no longer provisioning (at once when it
    // is not).
    QCoro::Task<> untilProvisioned();

Q_SIGNALS:
    void baseRelayIdChanged();
    void authTokenChanged();
    void cloudRelayOfflineChanged();
    // The secret-store read of provisioned() ended, with or without a token.
    void secretStoreReadFinished();
    // isProvisioning() turned false; emitted once.
    void provisioningFinished();

private:
    void readTokenFromSecretStore(const QString &service, std::chrono::milliseconds wait);
    void endProvisioning();

    std::optional<QString> m_baseRelayId;
    std::optional<QString> m_authToken;
    bool m_cloudRelayOffline = false;
    bool m_readingSecretStore = false;
    bool m_provisioning = false;
};

} // namespace velquist
