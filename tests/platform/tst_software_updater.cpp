// SPDX-License-Identifier: MIT
#include "platform/software_updater.h"
#include "platform/user_defaults.h"

#include "support/isolated_home.h"
#include "support/local_http_service.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace velquist;
using namespace velquist::testing;
using namespace std::chrono_literals;
using Kind = UpdateCheckResult::Kind;

// Registers Kind so data rows can carry it.
Q_DECLARE_METATYPE(UpdateCheckResult::Kind)

namespace {

// Builds a feed body. Its default url is the download page that userCheckAgainstTheService expects
// when an update is found.
QByteArray feed(const QByteArray &version, const QByteArray &url = "https://example.org/velquist/download")
{
    return "{\"version\": \"" + version + "\", \"url\": \"" + url + "\"}";
}

} // namespace

class TestSoftwareUpdater : public QObject
{
    Q_OBJECT

    std::optional<IsolatedHome> m_home;

    // Every updater under test reports version 1.4.0. The 2 second timeout is what the "slow"
    // row's 5 second delay outlasts.
    SoftwareUpdater::Options options(const QUrl &feedUrl) const
    {
        SoftwareUpdater::Options options;
        options.feedUrl = feedUrl;
        options.currentVersion = QStringLiteral("1.4.0");
        options.timeout = 2s;
        return options;
    }

private Q_SLOTS:
    // QSettings fixes its folder at first use: one home for the whole run.
    void initTestCase() { m_home.emplace(); }
    // Removes the stored last-check time before each case, so the once-a-day rule starts with no
    // earlier check on record.
    void init() { openUserDefaults()->remove(QLatin1String(SoftwareUpdater::kLastCheckKey)); }

    void readsTheFeed_data()
    {
        QTest::addColumn<QByteArray>("feed");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("latest");

        // Versions compare by their number parts: 1.10.0 is newer than 1.4.0 even though it sorts
        // lower as text.
        QTest::newRow("newer") << feed("1.10.0") << Kind::updateAvailable << "1.10.0";
        QTest::newRow("same") << feed("1.4.0") << Kind::upToDate << "1.4.0";
        // A shorter "1.4" does not count as newer than 1.4.0.
        QTest::newRow("same, shorter") << feed("1.4") << Kind::upToDate << "1.4";
        QTest::newRow("older") << feed("1.3.9") << Kind::upToDate << "1.3.9";
        // Every failing row expects an empty latest version; readsTheFeed also requires an error
        // message for it.
        QTest::newRow("not JSON") << QByteArray("<html>") << Kind::failed << "";
        QTest::newRow("array") << QByteArray("[{\"version\":\"2.0\"}]") << Kind::failed << "";
        QTest::newRow("no url") << QByteArray("{\"version\":\"2.0\"}") << Kind::failed << "";
        // A version with a suffix fails outright instead of being compared.
        QTest::newRow("version with suffix") << feed("2.0-beta") << Kind::failed << "";
        QTest::newRow("version a number")
            << QByteArray("{\"version\":2,\"url\":\"https://e.org\"}") << Kind::failed << "";
        // A download url with the file scheme makes the whole feed fail.
        QTest::newRow("url not a web page") << feed("2.0", "file:///etc/passwd") << Kind::failed << "";
    }

    void readsTheFeed()
    {
        QFETCH(QByteArray, feed);
        QFETCH(Kind, kind);
        QFETCH(QString, latest);
        // readUpdateFeed is checked without any network: the feed text and the current version go
        // straight in.
        const UpdateCheckResult result = readUpdateFeed(feed, QStringLiteral("1.4.0"));
        QCOMPARE(result.kind, kind);
        QCOMPARE(result.latestVersion, latest);
        QCOMPARE(result.currentVersion, QStringLiteral("1.4.0"));
        // An error message is present exactly when the kind is failed, and a download page exactly
        // when an update is available.
        QCOMPARE(result.errorMessage.isEmpty(), kind != Kind::failed);
        QCOMPARE(result.downloadPage.isValid(), kind == Kind::updateAvailable);
    }

    void userCheckAgainstTheService_data()
    {
        QTest::addColumn<CannedResponse>("response");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("error");

        QTest::newRow("newer") << CannedResponse::reply(200, feed("1.5.0")) << Kind::updateAvailable << "";
        QTest::newRow("same") << CannedResponse::reply(200, feed("1.4.0")) << Kind::upToDate << "";
        QTest::newRow("malformed") << CannedResponse::reply(200, "{\"version\":") << Kind::failed
                                   << "The release feed is malformed.";
        QTest::newRow("not found") << CannedResponse::reply(404, "gone") << Kind::failed
                                   << "The release feed answered HTTP 404.";
        // The 5 second delay outlasts the 2 second timeout, so the check fails. The error text is
        // not fixed here, only required to be non-empty.
        QTest::newRow("slow") << CannedResponse::reply(200, feed("9.0")).withDelay(5s) << Kind::failed << "";
    }

    void userCheckAgainstTheService()
    {
        QFETCH(CannedResponse, response);
        QFETCH(Kind, kind);
        QFETCH(QString, error);

        LocalHttpService service;
        service.setResponse(response);
        SoftwareUpdater updater(options(service.url(QStringLiteral("/latest.json"))));
        QSignalSpy finished(&updater, &SoftwareUpdater::userCheckFinished);
        QSignalSpy canCheck(&updater, &SoftwareUpdater::canCheckForUpdatesChanged);

        // canCheckForUpdates turns false while a check runs and true again afterwards, which is
        // why canCheck records exactly two changes.
        QVERIFY(updater.canCheckForUpdates());
        updater.checkForUpdates();
        QVERIFY(!updater.canCheckForUpdates());
        updater.checkForUpdates(); // ignored while one runs
        // Waits 4 seconds, leaving room over the 2 second timeout for the "slow" row.
        QVERIFY(finished.wait(4000));
        QCOMPARE(finished.size(), 1);
        QVERIFY(updater.canCheckForUpdates());
        QCOMPARE(canCheck.size(), 2);
        // A single request at the service confirms that the second checkForUpdates call was
        // dropped.
        QCOMPARE(service.requestCount(), 1);

        const auto result = finished.first().first().value<UpdateCheckResult>();
        QCOMPARE(result.kind, kind);
        if (!error.isEmpty())
            QCOMPARE(result.errorMessage, error);
        if (kind == Kind::failed)
            QVERIFY(!result.errorMessage.isEmpty());
        if (kind == Kind::updateAvailable)
            QCOMPARE(result.downloadPage, QUrl("https://example.org/velquist/download"));
    }

    void refusedConnectionFails()
    {
        // Listening and then closing leaves a port where nothing listens, so the connection is
        // refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();

        SoftwareUpdater updater(options(QUrl(QStringLiteral("http://127.0.0.1:%1/latest.json").arg(port))));
        QSignalSpy finished(&updater, &SoftwareUpdater::userCheckFinished);
        updater.checkForUpdates();
        QVERIFY(finished.wait(4000));
        const auto result = finished.first().first().value<UpdateCheckResult>();
        QCOMPARE(result.kind, Kind::failed);
        // The error message must mention the refusal, whatever its letter case.
        QVERIFY2(result.errorMessage.contains(QLatin1String("refused"), Qt::CaseInsensitive),
                 qPrintable(result.errorMessage));
    }

    // The quiet check runs at most once a day and speaks only of a newer
    // version.
    void automaticCheckOncePerDay()
    {
        // The first updater finds 1.4.0, the same as the current version, so it emits neither
        // updateFound nor userCheckFinished.
        LocalHttpService service;
        service.setResponse(CannedResponse::reply(200, feed("1.4.0")));
        {
            SoftwareUpdater updater(options(service.url()));
            QSignalSpy found(&updater, &SoftwareUpdater::updateFound);
            QSignalSpy userFinished(&updater, &SoftwareUpdater::userCheckFinished);
            updater.start();
            QVERIFY(service.waitForRequests(1));
            // The quiet check counts as done once canCheckForUpdates is true again.
            QTRY_VERIFY(updater.canCheckForUpdates());
            QCOMPARE(found.size(), 0);
            QCOMPARE(userFinished.size(), 0);
        }
        // A newer feed is set before the second launch. It must not be fetched, because the first
        // check's time is now stored.
        service.setResponse(CannedResponse::reply(200, feed("2.0.0")));
        {
            SoftwareUpdater again(options(service.url()));
            again.start(); // a later launch the same day
            // start() decides at once: a check would be running now.
            QVERIFY(again.canCheckForUpdates());
            // The count stays at 1: the second start made no request.
            QCOMPARE(service.requestCount(), 1);
        }
        // A day later.
        openUserDefaults()->setValue(QLatin1String(SoftwareUpdater::kLastCheckKey),
                                     QDateTime::currentDateTimeUtc().addSecs(-25 * 3600));
        // With the stored time 25 hours back, more than a day has passed, so start checks and
        // finds 2.0.0.
        SoftwareUpdater later(options(service.url()));
        QSignalSpy found(&later, &SoftwareUpdater::updateFound);
        later.start();
        QVERIFY(found.wait(4000));
        QCOMPARE(found.first().first().value<UpdateCheckResult>().latestVersion, QStringLiteral("2.0.0"));
        // That check is the second request the service has seen.
        QCOMPARE(service.requestCount(), 2);
    }

    void feedUrlFromTheEnvironment()
    {
        {
            // With the variable unset, the built-in URL is used. Its host ends in ".invalid", so
            // it never reaches a real service.
            ScopedEnvironmentVariable unset("VELQUIST_UPDATE_FEED_URL", std::nullopt);
            QCOMPARE(updateFeedURL(), builtInUpdateFeedURL());
            QVERIFY(builtInUpdateFeedURL().host().endsWith(QLatin1String(".invalid")));
        }
        {
            ScopedEnvironmentVariable set("VELQUIST_UPDATE_FEED_URL", QByteArray("http://127.0.0.1:9/feed.json"));
            QCOMPARE(updateFeedURL(), QUrl("http://127.0.0.1:9/feed.json"));
        }
        {
            // A set but empty value counts as unset and falls back to the built-in URL.
            ScopedEnvironmentVariable empty("VELQUIST_UPDATE_FEED_URL", QByteArray());
            QCOMPARE(updateFeedURL(), builtInUpdateFeedURL());
        }
    }
};

QTEST_GUILESS_MAIN(TestSoftwareUpdater)
#include "tst_software_updater.moc"
