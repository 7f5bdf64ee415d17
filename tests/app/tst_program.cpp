// SPDX-License-Identifier: MIT
// The installed program as a user runs it: under a virtual X display, on a
// private session bus, with a home of its own.
#include "storage/app_database.h"
#include "support/fake_notification_service.h"
#include "support/fake_relay.h"
#include "support/fake_service_api.h"
#include "support/isolated_home.h"
#include "support/local_http_service.h"
#include "support/private_session_bus.h"
#include "velquist/build_config.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace velquist;
using namespace velquist::testing;
using namespace std::chrono_literals;

namespace {

const QString kBundleId = QString::fromLatin1(kBuiltInBundleId);

struct Finished
{
    int exitCode = -1;
    QByteArray output;
};

// Runs a helper to its end; exit code -1 when it did not end in time. The
// event loop runs meanwhile, so the fake services in this process answer the
// program as real ones would.
Finished runTool(const QString &program, const QStringList &arguments, std::chrono::milliseconds timeout = 30s)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, int(timeout.count()))) {
        process.kill();
        process.waitForFinished();
        return {-1, process.readAll()};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAll()};
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::Any, 0);
    return probe.serverPort();
}

// A virtual X display for the life of the object.
class VirtualDisplay
{
public:
    VirtualDisplay()
    {
        m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_server.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "1440x900x24", "-nolisten", "tcp"});
        if (!m_server.waitForStarted(10000))
            return;
        while (!m_server.canReadLine() && m_server.waitForReadyRead(10000)) {}
        const QByteArray number = m_server.readLine().trimmed();
        if (!number.isEmpty())
            m_name = u':' + QString::fromLatin1(number);
    }
    ~VirtualDisplay()
    {
        m_server.terminate();
        m_server.waitForFinished(5000);
    }
    QString name() const { return m_name; }

private:
    QProcess m_server;
    QString m_name;
};

} // namespace

class TestProgram : public QObject
{
    Q_OBJECT

    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<PrivateSessionBus> m_bus;
    std::unique_ptr<VirtualDisplay> m_display;
    std::unique_ptr<ScopedEnvironmentVariable> m_displayVariable;
    QString m_prefix;

    QProcessEnvironment programEnvironment(quint16 port) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", m_display->name());
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("VELQUIST_LISTENER_PORT", QString::number(port));
        return environment;
    }

    // The number of visible main windows of the program.
    int visibleMainWindows() const
    {
        const Finished search = runTool("xdotool", {"search", "--onlyvisible", "--name", "^Velquist$"}, 10s);
        // xdotool ends with 1 when it found nothing.
        if (search.exitCode != 0)
            return search.exitCode == 1 && search.output.isEmpty() ? 0 : -1;
        return int(search.output.trimmed().split('\n').size());
    }

    // Types keys into the first visible main window.
    bool typeIntoMainWindow(const QString &keys) const
    {
        const Finished search = runTool("xdotool", {"search", "--onlyvisible", "--name", "^Velquist$"}, 10s);
        const QString window = QString::fromLatin1(search.output.trimmed().split('\n').value(0));
        if (window.isEmpty())
            return false;
        return runTool("xdotool", {"windowfocus", "--sync", window, "key", "--clearmodifiers", keys}, 10s).exitCode
            == 0;
    }

private Q_SLOTS:
    void initTestCase()
    {
        for (const char *tool : {"Xvfb", "xdotool", "curl"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("needs %1").arg(QString::fromLatin1(tool))));
        }
        m_home = std::make_unique<IsolatedHome>(IsolatedHome::RuntimeDir::isolated);
        QVERIFY(m_home->isValid());
        m_bus = std::make_unique<PrivateSessionBus>();
        QVERIFY2(m_bus->isValid(), qPrintable(m_bus->errorString()));
        m_display = std::make_unique<VirtualDisplay>();
        QVERIFY(!m_display->name().isEmpty());
        // For xdotool; this process itself stays on the offscreen platform.
        m_displayVariable = std::make_unique<ScopedEnvironmentVariable>("DISPLAY", m_display->name().toLatin1());

        m_prefix = m_home->filePath(QStringLiteral("prefix"));
        const Finished install = runTool(QStringLiteral(VELQUIST_CMAKE_COMMAND),
                                         {"--install", QStringLiteral(VELQUIST_BUILD_DIR), "--prefix", m_prefix}, 120s);
        QVERIFY2(install.exitCode == 0, install.output.constData());
    }

    void cleanupTestCase()
    {
        m_displayVariable.reset();
        m_display.reset();
        m_bus.reset();
        m_home.reset();
    }

    void theInstallIsTheApplicationFolder()
    {
        const QDir prefix(m_prefix);
        QVERIFY(QFileInfo(prefix.filePath("bin/velquist")).isExecutable());
        QVERIFY(QFileInfo(prefix.filePath("bin/velquist-mcp")).isExecutable());
        QVERIFY(QFileInfo::exists(prefix.filePath("share/icons/hicolor/scalable/apps/" + kBundleId + ".svg")));
        // Validated with the desktop entry by the desktop_files test.
        QVERIFY(QFileInfo::exists(prefix.filePath("share/metainfo/" + kBundleId + ".metainfo.xml")));

        const QString entryPath = prefix.filePath("share/applications/" + kBundleId + ".desktop");
        QFile entry(entryPath);
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(entry.readAll());
        QVERIFY2(text.contains("\nExec=" + prefix.filePath("bin/velquist") + "\n"), qPrintable(text));
        QVERIFY(text.contains("\nIcon=" + kBundleId + "\n"));
        if (!QStandardPaths::findExecutable("desktop-file-validate").isEmpty()) {
            const Finished validation = runTool("desktop-file-validate", {entryPath});
            QVERIFY2(validation.exitCode == 0 && validation.output.isEmpty(), validation.output.constData());
        }
    }

    void withoutADisplayItSaysHowToRunIt()
    {
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        program.setProcessEnvironment(environment);
        program.start(QDir(m_prefix).filePath("bin/velquist"));
        QTRY_COMPARE_WITH_TIMEOUT(program.state(), QProcess::NotRunning, 30000);
        QCOMPARE(program.exitCode(), 1);
        const QString message = QString::fromUtf8(program.readAllStandardError());
        QVERIFY2(message.contains("no graphical session") && message.contains("xvfb-run -a"), qPrintable(message));
    }

    void capturesActivatesAndQuitsCleanly()
    {
        FakeServiceAPI api;
        FakeRelay relay;
        FakeNotificationService notifications;
        QVERIFY(notifications.isRegistered());
        LocalHttpService feed; // no release feed: the daily check fails quietly
        feed.setResponse(CannedResponse::reply(404));
        qputenv("VELQUIST_UPDATE_FEED_URL", feed.url(QStringLiteral("/latest.json")).toEncoded());
        qputenv("VELQUIST_RELAY_ID", "base");
        qputenv("VELQUIST_RELAY_TOKEN", "secret-token");
        qputenv("VELQUIST_API_BASE_URL", api.baseURL(QStringLiteral("/v1/")).toEncoded());
        qputenv("VELQUIST_WS_BASE_URL", relay.baseURL().toUtf8());

        const QString databasePath = m_home->dataHome() + "/" + kBundleId + "/velquist.sqlite";
        {
            WebhookApp app;
            app.name = QStringLiteral("Shop");
            app.slug = QStringLiteral("shop");
            app.baseRelayId = QStringLiteral("base");
            app.relayId = QStringLiteral("relay-shop");
            app.relayUrl = QStringLiteral("https://relay.invalid/shop");
            app.cloudStatus = WebhookApp::CloudStatus::registered;
            app.createdAt = QDateTime::currentDateTimeUtc();
            AppDatabase(databasePath).insertApp(app);
        }

        const quint16 port = freePort();
        QProcess program;
        program.setProcessEnvironment(programEnvironment(port));
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QDir(m_prefix).filePath("bin/velquist"));
        QVERIFY(program.waitForStarted());
        auto stop = qScopeGuard([&] {
            if (program.state() != QProcess::NotRunning) {
                program.kill();
                program.waitForFinished();
            }
        });

        QVERIFY(relay.waitForOpenConnections(1, "shop", 30s));
        QTRY_COMPARE_WITH_TIMEOUT(visibleMainWindows(), 1, 30000);

        // A capture on the listener is stored and announced on the desktop.
        const Finished post = runTool("curl",
                                      {"-s", "-X", "POST", "-H", "Content-Type: application/json", "-d",
                                       R"({"action":"opened"})", QStringLiteral("http://127.0.0.1:%1/shop").arg(port)});
        QCOMPARE(post.output, QByteArray(R"({"status":"received"})"));
        AppDatabase reader(databasePath);
        QTRY_VERIFY_WITH_TIMEOUT(reader.payload(1).has_value(), 10000);
        QCOMPARE(reader.payload(1)->body, QStringLiteral(R"({"action":"opened"})"));
        QVERIFY(notifications.waitForNotifications(1, 20s));
        const ReceivedNotification posted = notifications.notifications().constFirst();
        QCOMPARE(posted.summary, QStringLiteral("Shop"));
        QCOMPARE(posted.body, QString::fromUtf8("opened \u2014 POST"));
        QCOMPARE(posted.hints.value("desktop-entry").toString(), kBundleId);
        QVERIFY(feed.waitForRequests(1)); // the updater started with the program

        // A coding agent sees the capture through the installed MCP server.
        QProcess mcp;
        mcp.start(QDir(m_prefix).filePath("bin/velquist-mcp"));
        QVERIFY(mcp.waitForStarted());
        mcp.write(
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})"
            "\n"
            R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
            "\n"
            R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_payloads","arguments":{"app_slug":"shop"}}})"
            "\n");
        mcp.closeWriteChannel();
        QVERIFY(mcp.waitForFinished(30000));
        const QByteArray answers = mcp.readAllStandardOutput();
        QVERIFY2(answers.contains(R"("id":2)") && answers.contains(R"(\"eventType\":\"opened\",)")
                     && !answers.contains(R"("isError":true)"),
                 answers.constData());

        // With its window closed the program keeps running; a second launch
        // brings a window back and ends at once.
        QVERIFY(typeIntoMainWindow("ctrl+w"));
        QTRY_COMPARE_WITH_TIMEOUT(visibleMainWindows(), 0, 10000);
        QCOMPARE(program.state(), QProcess::Running);
        QProcess second;
        second.setProcessEnvironment(programEnvironment(port));
        second.setProcessChannelMode(QProcess::ForwardedChannels);
        second.start(QDir(m_prefix).filePath("bin/velquist"));
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 30000);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(visibleMainWindows(), 1, 10000);

        // Quit closes the relay socket normally and frees the port.
        QVERIFY(typeIntoMainWindow("ctrl+q"));
        // The relay answers the close from this thread's loop: wait in it.
        QTRY_COMPARE_WITH_TIMEOUT(program.state(), QProcess::NotRunning, 30000);
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(relay.waitForClosedConnections(1));
        QCOMPARE(relay.connections().constFirst().clientCloseCode, std::optional<int>(1000));
        QTcpServer reuse;
        QVERIFY2(reuse.listen(QHostAddress::Any, port), qPrintable(reuse.errorString()));
    }

    // Quit does not wait for forwards under way, nor, with no window open, for
    // anything: the process ends within half a second in both cases.
    void quitDoesNotWaitForOpenWork()
    {
        // The figures are printed (about 50 - 250 ms in a sanitizer build);
        // the bound only tells a quit that waits out a deadline (the relay
        // sockets' 2 s, a silent forward's time-out) from one that does not,
        // on a busy machine too.
        constexpr qint64 kQuitBound = 1500;
        FakeServiceAPI api;
        FakeRelay relay;
        qputenv("VELQUIST_RELAY_ID", "base");
        qputenv("VELQUIST_RELAY_TOKEN", "secret-token");
        qputenv("VELQUIST_API_BASE_URL", api.baseURL(QStringLiteral("/v1/")).toEncoded());
        qputenv("VELQUIST_WS_BASE_URL", relay.baseURL().toUtf8());
        // A local service that accepts and never answers.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        QList<QTcpSocket *> held;
        connect(&silent, &QTcpServer::newConnection, &silent, [&] {
            while (QTcpSocket *socket = silent.nextPendingConnection())
                held.append(socket);
        });
        const QString databasePath = m_home->dataHome() + "/" + kBundleId + "/velquist.sqlite";
        {
            WebhookApp app;
            app.name = QStringLiteral("Slow");
            app.slug = QStringLiteral("slow");
            app.baseRelayId = QStringLiteral("base");
            app.relayId = QStringLiteral("relay-slow");
            app.relayUrl = QStringLiteral("https://relay.invalid/slow");
            app.cloudStatus = WebhookApp::CloudStatus::registered;
            app.localUrl = QStringLiteral("http://127.0.0.1:%1/hook").arg(silent.serverPort());
            app.isForwardingEnabled = true;
            app.createdAt = QDateTime::currentDateTimeUtc();
            AppDatabase(databasePath).insertApp(app);
        }

        const auto launch = [&](QProcess &program, quint16 port) {
            QProcessEnvironment environment = programEnvironment(port);
            // The measure is the program's: no leak scan of a sanitizer build
            // at its exit (which also lists the frames of the forwards that
            // quit leaves unfinished on purpose).
            environment.insert("ASAN_OPTIONS", "detect_leaks=0");
            program.setProcessEnvironment(environment);
            program.setProcessChannelMode(QProcess::ForwardedChannels);
            program.start(QDir(m_prefix).filePath("bin/velquist"));
            return program.waitForStarted();
        };
        // From the request to the process's end, the event loop running.
        const auto timeToEnd = [](QProcess &program, const std::function<void()> &request) -> qint64 {
            QSignalSpy finished(&program, &QProcess::finished);
            QElapsedTimer clock;
            clock.start();
            request();
            if (!finished.wait(10000))
                return -1;
            return clock.elapsed();
        };

        // (a) Every window closed, then quit (the desktop's termination).
        {
            const quint16 port = freePort();
            QProcess program;
            QVERIFY(launch(program, port));
            QVERIFY(relay.waitForOpenConnections(1, "slow", 30s));
            QTRY_COMPARE_WITH_TIMEOUT(visibleMainWindows(), 1, 30000);
            QVERIFY(typeIntoMainWindow("ctrl+w"));
            QTRY_COMPARE_WITH_TIMEOUT(visibleMainWindows(), 0, 10000);
            const qint64 elapsed = timeToEnd(program, [&] { program.terminate(); });
            qInfo("quit with every window closed: %lld ms", elapsed);
            QVERIFY2(elapsed >= 0 && elapsed < kQuitBound, qPrintable(QString::number(elapsed)));
            QCOMPARE(program.exitStatus(), QProcess::NormalExit);
            QCOMPARE(program.exitCode(), 0);
        }

        // (b) Quit with a window open and three forwards waiting on the silent
        // service.
        {
            const quint16 port = freePort();
            QProcess program;
            QVERIFY(launch(program, port));
            QTRY_COMPARE_WITH_TIMEOUT(visibleMainWindows(), 1, 30000);
            for (int i = 0; i < 3; ++i) {
                const Finished post = runTool(
                    "curl", {"-s", "-X", "POST", "-d", "{}", QStringLiteral("http://127.0.0.1:%1/slow").arg(port)});
                QCOMPARE(post.output, QByteArray(R"({"status":"received"})"));
            }
            QTRY_COMPARE_WITH_TIMEOUT(held.size(), 3, 10000);
            // The termination signal runs the quit Ctrl+Q runs (the test
            // above quits with the key), without a tool's start-up in the
            // measured time.
            const qint64 elapsed = timeToEnd(program, [&] { program.terminate(); });
            qInfo("quit with three forwards waiting: %lld ms", elapsed);
            QVERIFY2(elapsed >= 0 && elapsed < kQuitBound, qPrintable(QString::number(elapsed)));
            QCOMPARE(program.exitStatus(), QProcess::NormalExit);
            QCOMPARE(program.exitCode(), 0);
        }
    }
};

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
