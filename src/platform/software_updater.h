// SPDX-License-Identifier: MIT
#pragma once

#include "core/update_check.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <memory>

class QNetworkAccessManager;

namespace velquist {

// Where this build looks for releases and takes feedback (build settings).
QUrl builtInUpdateFeedURL();
// VELQUIST_UPDATE_FEED_URL when it is set and parses as an absolute URL, else
// the built-in feed. Read anew at each call.
QUrl updateFeedURL();
QString supportAddress();
QString applicationVersion();

// Reads the release feed, a JSON object {"version": "1.2.0", "url":
// "https://..."}: "version" dotted numbers, "url" the http(s) page to download
// that version from. Anything else is a malformed feed.
UpdateCheckResult readUpdateFeed(const QByteArray &feed, const QString &currentVersion);

// Our software-update service: checks a release feed, when the user asks and
// quietly once a day. It shows nothing itself; the desktop shows windows on
// its signals.
class SoftwareUpdater : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)

public:
    // User default holding when the last automatic check ran (UTC).
    static constexpr char kLastCheckKey[] = "lastUpdateCheck";

    struct Options
    {
        QUrl feedUrl = updateFeedURL();
        QString currentVersion = applicationVersion();
        // Whole exchange, redirects included.
        std::chrono::milliseconds timeout{15000};
        std::chrono::milliseconds automaticInterval = std::chrono::hours(24);
        // How often a running program asks whether the automatic check is due.
        std::chrono::milliseconds duePollInterval = std::chrono::hours(1);
    };

    explicit SoftwareUpdater(QObject *parent = nullptr);
    explicit SoftwareUpdater(Options options, QObject *parent = nullptr);
    ~SoftwareUpdater() override;

    // False while a check runs.
    bool canCheckForUpdates() const { return !m_isChecking; }

    // Starts a check the user asked for; it ends with userCheckFinished.
    // Does nothing while another check runs.
    void checkForUpdates();
    // Runs the automatic check now when the last one is older than the
    // interval (or never ran), and then asks again every poll interval.
    void start();

Q_SIGNALS:
    void canCheckForUpdatesChanged(bool canCheck);
    void userCheckFinished(const velquist::UpdateCheckResult &result);
    // Only from the automatic check, and only for a newer version.
    void updateFound(const velquist::UpdateCheckResult &result);

private:
    enum class Origin { user, automatic };

    void checkIfDue();
    QCoro::Task<> runCheck(Origin origin);
    QCoro::Task<UpdateCheckResult> fetch();
    void setChecking(bool checking);

    Options m_options;
    std::unique_ptr<QNetworkAccessManager> m_network;
    QTimer m_duePoll;
    bool m_isChecking = false;
    bool m_isShuttingDown = false;
};

} // namespace velquist
