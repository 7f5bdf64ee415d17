// SPDX-License-Identifier: MIT
#pragma once

#include "capture/payload_ingester.h"
#include "platform/desktop_notifications.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <map>
#include <optional>

namespace velquist {

class AppState;

// Posts a desktop notification for every payload the capture path stores and
// turns a click on one, or its dismissal by the user, into navigation to that
// payload. Works only when the program runs from its installed layout; a bare
// executable posts and registers nothing. Lives on the GUI thread.
class NotificationCoordinator : public QObject, public PayloadNotificationHandling
{
    Q_OBJECT

public:
    static constexpr char kCategoryIdentifier[] = "velquist.payload";
    static constexpr char kRequestIdentifierPrefix[] = "velquist.payload.";
    static constexpr char kAppIdKey[] = "app_id";
    static constexpr char kPayloadIdKey[] = "payload_id";
    // The freedesktop hints: vendor categories take an "x-" prefix; the sound
    // is the sound theme's standard one for a new message.
    static constexpr char kCategoryHint[] = "x-velquist.payload";
    static constexpr char kSoundName[] = "message-new-instant";
    // The capability of a service that reads bodies as markup.
    static constexpr char kBodyMarkupCapability[] = "body-markup";
    // Notifications remembered for a later click, oldest forgotten first.
    static constexpr qsizetype kRememberedNotifications = 10000;

    struct Options
    {
        // None: the session bus, connected at the first registration.
        std::optional<QDBusConnection> bus;
        // The bundle rule; asked anew at every use.
        std::function<bool()> runsFromBundle;
        // Longest wait for one answer of the notification service.
        std::chrono::milliseconds callBound = DesktopNotifications::kDefaultCallBound;
        // Open notifications remembered for a later click.
        qsizetype rememberedNotifications = kRememberedNotifications;
    };

    // What one posted notification carries, kept under the service's id.
    struct Delivered
    {
        QString requestIdentifier;
        QString categoryIdentifier;
        QVariantMap userInfo;
    };

    explicit NotificationCoordinator(AppState &appState, QObject *parent = nullptr);
    NotificationCoordinator(AppState &appState, Options options, QObject *parent = nullptr);
    ~NotificationCoordinator() override;

    bool isConfigured() const { return m_isConfigured; }
    // Connects to the notification service once per run, from a bundle only.
    void registerIfNeeded();
    // Registers if needed and reads what the service offers, without
    // waiting. The freedesktop service asks the user nothing: there is no
    // consent to request, so reading its capabilities is the whole check.
    void configure();
    // Returns once the service has answered Notify, refused it, or let the
    // call bound pass (reading the capabilities first, bounded too, while
    // no configure() has read them). Never throws.
    QCoro::Task<> notify(qint64 appId, QString appName, qint64 payloadId, std::optional<QString> eventType,
                         QString method) override;

    // Navigates to the payload the user info names, when it names both ids
    // as integers; otherwise does nothing.
    void handleResponse(const QVariantMap &userInfo);

    // The body as plain text, or with `&`, `<` and `>` escaped for a service
    // that reads bodies as markup: the event type is the sender's text. Its
    // controls show as escapes (withVisibleControls()), in the title too.
    static QString body(const std::optional<QString> &eventType, const QString &method, bool asMarkup = false);
    static QString requestIdentifier(qint64 payloadId);
    static QVariantMap userInfo(qint64 appId, qint64 payloadId);

    // Posted notifications still open, by the service's id.
    const QHash<quint32, Delivered> &delivered() const { return m_delivered; }
    // The service's capabilities from the last configure(); none before one
    // answered.
    const std::optional<QStringList> &serviceCapabilities() const { return m_serviceCapabilities; }

Q_SIGNALS:
    void serviceCapabilitiesRead();

private:
    bool runsFromBundle() const;
    void onActivationToken(quint32 id, const QString &token);
    void onActionInvoked(quint32 id, const QString &actionKey);
    void onNotificationClosed(quint32 id, quint32 reason);
    void remember(quint32 id, Delivered delivered);
    // Drops what is remembered of a notification.
    void forget(quint32 id);
    QCoro::Task<> readServiceCapabilities();

    AppState &m_appState;
    Options m_options;
    bool m_isConfigured = false;
    QPointer<DesktopNotifications> m_service;
    QHash<quint32, Delivered> m_delivered;
    // Activation tokens of clicked notifications, until their ActionInvoked.
    QHash<quint32, QString> m_activationTokens;
    // Remembered notifications, oldest first, and each one's place there.
    std::map<quint64, quint32> m_deliveryOrder;
    QHash<quint32, quint64> m_serialOf;
    quint64 m_nextSerial = 0;
    std::optional<QStringList> m_serviceCapabilities;
};

} // namespace velquist
