// SPDX-License-Identifier: MIT
#include "program_shots.h"

#include "scene.h"

#include "support/isolated_home.h"
#include "velquist/build_config.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTcpServer>
#include <QTest>
#include <QTextStream>

#include <chrono>

namespace velquist::screenshots {

namespace {

using namespace std::chrono_literals;

QByteArray runTool(const QStringList &arguments, bool *ok = nullptr)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    const bool finished = tool.waitForFinished(10000);
    if (ok)
        *ok = finished && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    return tool.readAllStandardOutput().trimmed();
}

// The first visible window whose title is exactly `title`, waited for.
WId findWindow(const QString &title)
{
    WId found = 0;
    const bool appeared = QTest::qWaitFor(
        [&] {
            const QByteArray ids = runTool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                            QStringLiteral("--name"), QLatin1Char('^') + title + QLatin1Char('$')});
            found = WId(ids.split('\n').value(0).toULongLong());
            return found != 0;
        },
        15000);
    return appeared ? found : 0;
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool grab(WId window, const QString &path)
{
    // Let the window finish its first layout and paint.
    QTest::qWait(1500);
    const QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(window);
    const bool saved = !picture.isNull() && picture.save(path);
    QTextStream(stdout) << (saved ? "wrote " : "FAILED ") << path << '\n';
    return saved;
}

void seed(SceneContext &context)
{
    const QList<WebhookApp> apps = context.seedSampleApps();
    const qint64 stripe = *apps.first().id;
    context.addPayload(stripe, QStringLiteral("POST"),
                       QStringLiteral(R"({"type":"invoice.paid","data":{"object":{"id":"in_1","amount_paid":4200}}})"),
                       600, [](Payload &p) {
                           p.eventType = QStringLiteral("invoice.paid");
                           p.forwardStatus = 200;
                       });
    context.addPayload(stripe, QStringLiteral("POST"), QStringLiteral(R"({"type":"customer.created"})"), 120,
                       [](Payload &p) { p.eventType = QStringLiteral("customer.created"); });
}

int captureOnce(const QString &program, const QDir &out, const QString &scheme)
{
    const QString bundleId = QString::fromLatin1(kBuiltInBundleId);
    SceneContext context(QStringLiteral("data/") + bundleId + QStringLiteral("/velquist.sqlite"));
    seed(context);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELQUIST_APPEARANCE"), scheme);
    environment.insert(QStringLiteral("VELQUIST_LISTENER_PORT"), QString::number(freePort()));
    // Nothing leaves the machine: the feed's port refuses at once.
    environment.insert(QStringLiteral("VELQUIST_UPDATE_FEED_URL"), QStringLiteral("http://127.0.0.1:9/latest.json"));
    QProcess velquist;
    velquist.setProcessEnvironment(environment);
    velquist.setProcessChannelMode(QProcess::ForwardedChannels);
    velquist.start(program);
    if (!velquist.waitForStarted()) {
        QTextStream(stderr) << "cannot start " << program << '\n';
        return 2;
    }

    int failures = 0;
    const WId main = findWindow(QStringLiteral("Velquist"));
    if (!main) {
        QTextStream(stderr) << "no main window appeared\n";
        failures += 2;
    } else {
        failures += grab(main, out.filePath(QStringLiteral("program_main-%1.png").arg(scheme))) ? 0 : 1;
        runTool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(main), QStringLiteral("key"),
                 QStringLiteral("ctrl+comma")});
        const WId settings = findWindow(QStringLiteral("Settings"));
        failures +=
            settings && grab(settings, out.filePath(QStringLiteral("program_settings-%1.png").arg(scheme))) ? 0 : 1;
    }

    velquist.terminate();
    if (!velquist.waitForFinished(10000)) {
        velquist.kill();
        velquist.waitForFinished();
    }
    return failures;
}

} // namespace

int captureProgram(const QString &program, const QDir &out)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        QTextStream(stderr) << "--program needs an X display and QT_QPA_PLATFORM=xcb "
                               "(scripts/screenshots.sh --program runs it under Xvfb)\n";
        return 1;
    }
    int failures = 0;
    for (const QString &scheme : {QStringLiteral("light"), QStringLiteral("dark")})
        failures += captureOnce(program, out, scheme);
    return failures;
}

} // namespace velquist::screenshots
