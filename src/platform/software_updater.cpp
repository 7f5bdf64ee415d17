// SPDX-License-Identifier: MIT
#include "platform/software_updater.h"

#include "net/http_exchange.h"
#include "platform/user_defaults.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QVersionNumber>

namespace velquist {

QUrl builtInUpdateFeedURL()
{
    // The URL text comes from a build-time macro.
    return QUrl(QStringLiteral(VELQUIST_BUILTIN_UPDATE_FEED_URL));
}

QUrl updateFeedURL()
{
    // StrictMode refuses malformed text. An empty, invalid or relative value such as
    // "feeds/latest.json" falls back to the built-in feed.
    const QString overridden = qEnvironmentVariable("VELQUIST_UPDATE_FEED_URL");
    const QUrl url(overridden, QUrl::StrictMode);
    if (!overridden.isEmpty() && url.isValid() && !url.isRelative())
        return url;
    return builtInUpdateFeedURL();
}

QString supportAddress()
{
    return QStringLiteral(VELQUIST_SUPPORT_ADDRESS);
}

QString applicationVersion()
{
    return QStringLiteral(VELQUIST_VERSION);
}

namespace {

// The whole text must be a version: "1.2" and "1.2.0" are, "1.2-beta" is not.
std::optional<QVersionNumber> strictVersion(const QString &text)
{
    // fromString stops at the first character that is not part of the version and reports that
    // index in `suffix`. For "1.2-beta" it reads 1.2 with suffix 3, which is not 8, so the result
    // is nullopt; empty text gives a null version.
    qsizetype suffix = 0;
    const QVersionNumber version = QVersionNumber::fromString(text, &suffix);
    if (version.isNull() || suffix != text.size())
        return std::nullopt;
    return version;
}

// Only kind, currentVersion and errorMessage are set; latestVersion and downloadPage keep their
// defaults.
UpdateCheckResult failed(const QString &currentVersion, QString message)
{
    UpdateCheckResult result;
    result.kind = UpdateCheckResult::Kind::failed;
    result.currentVersion = currentVersion;
    result.errorMessage = std::move(message);
    return result;
}

} // namespace

UpdateCheckResult readUpdateFeed(const QByteArray &feed, const QString &currentVersion)
{
    const QString malformed = QStringLiteral("The release feed is malformed.");
    QJsonParseError error;
    // A parse error, or a top level that is an array or a scalar, counts as a malformed feed.
    const QJsonDocument document = QJsonDocument::fromJson(feed, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return failed(currentVersion, malformed);
    const QJsonObject object = document.object();
    const QJsonValue version = object.value(QLatin1String("version"));
    const QJsonValue url = object.value(QLatin1String("url"));
    // Both fields must be JSON strings; a numeric "version": 1.2 is refused.
    if (!version.isString() || !url.isString())
        return failed(currentVersion, malformed);
    const auto latest = strictVersion(version.toString());
    const QUrl page(url.toString(), QUrl::StrictMode);
    const bool webPage = page.isValid() && !page.host().isEmpty()
        && (page.scheme() == QLatin1String("https") || page.scheme() == QLatin1String("http"));
    if (!latest || !webPage)
        return failed(currentVersion, malformed);

    UpdateCheckResult result;
    result.currentVersion = currentVersion;
    result.latestVersion = version.toString();
    // When the running version is not strict (for example "1.3-dev"), current is empty and any
    // valid feed version reports updateAvailable. With latest 1.3.0 and current 1.2.5, compare is
    // positive, so an update is available; with equal versions the result is upToDate.
    const auto current = strictVersion(currentVersion);
    if (current && QVersionNumber::compare(*latest, *current) <= 0) {
        result.kind = UpdateCheckResult::Kind::upToDate;
    } else {
        result.kind = UpdateCheckResult::Kind::updateAvailable;
        result.downloadPage = page;
    }
    return result;
}

SoftwareUpdater::SoftwareUpdater(QObject *parent) : SoftwareUpdater(Options{}, parent) {}

SoftwareUpdater::SoftwareUpdater(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_network(std::make_unique<QNetworkAccessManager>())
{
    // Registers the struct with Qt's meta-type system, so it can be carried in queued signal
    // connections.
    qRegisterMetaType<UpdateCheckResult>();
    // The timer is only configured here; start() sets it running.
    m_duePoll.setInterval(m_options.duePollInterval);
    connect(&m_duePoll, &QTimer::timeout, this, &SoftwareUpdater::checkIfDue);
}

SoftwareUpdater::~SoftwareUpdater()
{
    // A check in flight ends here, quietly.
    m_isShuttingDown = true;
    // The manager parents its replies, so its children are the replies in flight. Aborting them
    // ends the awaited exchange, and m_isShuttingDown keeps runCheck from going on after that.
    const auto replies = m_network->findChildren<QNetworkReply *>();
    for (QNetworkReply *reply : replies)
        reply->abort();
}

void SoftwareUpdater::checkForUpdates()
{
    // A second request during a check is dropped without any signal.
    if (m_isChecking)
        return;
    runCheck(Origin::user);
}

void SoftwareUpdater::start()
{
    // The poll starts before the first check, so later checks are still polled when this one is
    // not due.
    m_duePoll.start();
    checkIfDue();
}

void SoftwareUpdater::checkIfDue()
{
    if (m_isChecking)
        return;
    const auto defaults = openUserDefaults();
    // A missing key gives an invalid QDateTime, so a first run always checks.
    const QDateTime last = defaults->value(QLatin1String(kLastCheckKey)).toDateTime();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // A last check in the future (a clock set back) counts as long ago.
    if (last.isValid() && last <= now && last.msecsTo(now) < m_options.automaticInterval.count())
        return;
    // The stamp is written before fetching, so a failed check also waits a full interval. sync
    // writes it out so that another launch sees it.
    defaults->setValue(QLatin1String(kLastCheckKey), now);
    defaults->sync();
    runCheck(Origin::automatic);
}

QCoro::Task<> SoftwareUpdater::runCheck(Origin origin)
{
    setChecking(true);
    // QPointer lets the coroutine find out after resuming whether the updater was destroyed while
    // it was suspended.
    QPointer<SoftwareUpdater> self(this);
    const UpdateCheckResult result = co_await fetch();
    // On destruction, neither the checking state nor any signal is touched.
    if (!self || m_isShuttingDown)
        co_return;
    setChecking(false);
    // User checks always report, whatever the result; automatic checks stay silent unless a newer
    // version exists.
    if (origin == Origin::user)
        Q_EMIT userCheckFinished(result);
    else if (result.kind == UpdateCheckResult::Kind::updateAvailable)
        Q_EMIT updateFound(result);
}

QCoro::Task<UpdateCheckResult> SoftwareUpdater::fetch()
{
    const QString current = m_options.currentVersion;
    auto outgoing = net::outgoingRequest(QStringLiteral("GET"), m_options.feedUrl.toString(), QString(),
                                         net::locallyAnsweredSchemes(*m_network));
    // outgoingRequest can refuse the URL up front; the refusal's responseBody carries the message
    // shown as the failure.
    if (auto *refused = std::get_if<ForwardResult>(&outgoing))
        co_return failed(current, refused->responseBody);
    auto &request = std::get<net::OutgoingRequest>(outgoing);
    request.request.setRawHeader("Accept", "application/json");
    // The manager outlives the exchange: destroying the updater aborts the
    // reply first, which ends the exchange.
    const ForwardResult answer = net::forwardResult(
        co_await net::exchange(*m_network, std::move(request), m_options.timeout, net::HostOnRedirect::hopHost));
    // A negative status is the exchange's own failure, for example a timeout, with its message in
    // the body; any other non-200 status gives for example "The release feed answered HTTP 404."
    if (answer.statusCode < 0)
        co_return failed(current, answer.responseBody);
    if (answer.statusCode != 200)
        co_return failed(current, QStringLiteral("The release feed answered HTTP %1.").arg(answer.statusCode));
    co_return readUpdateFeed(answer.responseBody.toUtf8(), current);
}

void SoftwareUpdater::setChecking(bool checking)
{
    // Emits only when the state actually changes, so repeated calls with the same value send
    // nothing.
    if (m_isChecking == checking)
        return;
    m_isChecking = checking;
    Q_EMIT canCheckForUpdatesChanged(!checking);
}

} // namespace velquist
