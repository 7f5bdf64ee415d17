// SPDX-License-Identifier: MIT
#include "scene.h"

#include "shell/app_state.h"
#include "storage/app_database.h"
#include "storage/queries.h"
#include "support/isolated_home.h"
#include "support/wired_state.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>

namespace velquist::screenshots {

namespace {

// A function-local static exists before the first call, so SceneRegistration objects in other
// files can append during static initialization in any order.
QList<Scene> &registry()
{
    static QList<Scene> list;
    return list;
}

} // namespace

const QList<Scene> &scenes()
{
    return registry();
}

SceneRegistration::SceneRegistration(const char *name, QSize size, std::function<QWidget *(SceneContext &)> build)
{
    // Scenes are kept in registration order, which --list prints and rendering follows. A
    // duplicate name is kept as a second entry, and selecting that name renders both.
    registry().append(Scene{QString::fromUtf8(name), size, std::move(build)});
}

// m_home is built in the initializer list before the body, so the database file resolves inside
// the isolated home.
SceneContext::SceneContext(const QString &databaseFile) : m_home(std::make_unique<testing::IsolatedHome>())
{
    // No credentials: registrations skip and no socket opens.
    qputenv("VELQUIST_RELAY_ID", "");
    qputenv("VELQUIST_RELAY_TOKEN", "");
    qputenv("VELQUIST_API_BASE_URL", "http://127.0.0.1:9/");
    m_database = std::make_unique<AppDatabase>(m_home->filePath(databaseFile));
}

SceneContext::~SceneContext()
{
    // The state goes first because, once made, it owns the database moved into it; m_database is
    // then already empty.
    m_appState.reset();
    m_database.reset();
}

AppDatabase &SceneContext::database()
{
    // After appState() has been called, m_database has been moved into the state, so the database
    // is reached through it.
    if (m_appState)
        return m_appState->database();
    return *m_database;
}

testing::WiredState &SceneContext::appState()
{
    if (!m_appState) {
        // The database is moved into the state on the first call, and the call blocks until the
        // state holds every app already in the file.
        m_appState = std::make_unique<testing::WiredState>(std::move(m_database), testing::WiredState::Options{});
        waitForApps();
    }
    return *m_appState;
}

WebhookApp SceneContext::addApp(const QString &name, const QString &slug, WebhookApp::AppType type, int minute,
                                std::function<void(WebhookApp &)> adjust)
{
    WebhookApp app;
    app.name = name;
    app.slug = slug;
    app.appType = type;
    app.baseRelayId = QStringLiteral("base");
    // `minute` sets the creation time within one hour, so it must lie between 0 and 59;
    // seedSampleApps uses 1 to 4 to order its apps.
    app.createdAt = QDateTime(QDate(2026, 1, 5), QTime(9, minute), Qt::UTC);
    if (adjust)
        adjust(app);
    app.id = database().insertApp(app);
    return app;
}

Payload SceneContext::addPayload(qint64 appId, const QString &method, const QString &body, int secondsAgo,
                                 std::function<void(Payload &)> adjust)
{
    Payload payload;
    payload.appId = appId;
    payload.method = method;
    payload.headers = QStringLiteral("{\"Content-Type\":\"application/json\"}");
    payload.body = body;
    // The time is relative to now, so for example 600 gives a payload received ten minutes before
    // the scene is built.
    payload.receivedAt = QDateTime::currentDateTimeUtc().addSecs(-secondsAgo);
    if (adjust)
        adjust(payload);
    payload.id = database().insertPayload(payload);
    return payload;
}

QList<WebhookApp> SceneContext::seedSampleApps()
{
    using Type = WebhookApp::AppType;
    using Status = WebhookApp::CloudStatus;
    QList<WebhookApp> apps;
    apps << addApp(QStringLiteral("Stripe (prod)"), QStringLiteral("stripe-prod"), Type::incoming, 1,
                   [](WebhookApp &a) {
                       a.cloudStatus = Status::registered;
                       a.relayId = QStringLiteral("rl_7Hq2");
                       a.relayUrl = QStringLiteral("https://relay.velquist.dev/r/rl_7Hq2kq9XbT3mN8pL");
                       a.localUrl = QStringLiteral("http://localhost:3000/webhooks/stripe");
                       a.isForwardingEnabled = true;
                   });
    apps << addApp(QStringLiteral("GitHub"), QStringLiteral("github"), Type::incoming, 2);
    apps << addApp(QStringLiteral("My Backend"), QStringLiteral("my-backend"), Type::outgoing, 3, [](WebhookApp &a) {
        a.cloudStatus = Status::registered;
        a.relayId = QStringLiteral("rl_9Zx1");
        a.relayUrl = QStringLiteral("https://relay.velquist.dev/r/rl_9Zx1aa0Qw");
    });
    apps << addApp(QStringLiteral("Shopify order notifications for the staging storefront"),
                   QStringLiteral("shopify-order-notifications-for-the-staging-storefront"), Type::incoming, 4,
                   [](WebhookApp &a) { a.isListening = false; });
    // When the state does not exist yet there is nothing to wait for; appState() waits itself when
    // it is first made.
    if (m_appState)
        waitForApps();
    return apps;
}

void SceneContext::waitForApps()
{
    if (!m_appState)
        return;
    // The expected count is read from the database through its writer, then the event loop runs
    // for up to 5 seconds until the state's app list has that size; on timeout only a warning is
    // printed.
    const qsizetype expected =
        m_appState->database().writer().read([](Connection &db) { return queries::allApps(db).size(); });
    if (!QTest::qWaitFor([&] { return m_appState->apps().size() == expected; }, 5000))
        qWarning("the apps observation did not deliver %lld apps", qlonglong(expected));
}

void SceneContext::settle(int milliseconds)
{
    QTest::qWait(milliseconds);
}

void SceneContext::runAfterShown()
{
    // Each step runs once, in the order added, and the list is cleared so a second call runs
    // nothing.
    for (auto &step : m_afterShown)
        step();
    m_afterShown.clear();
}

} // namespace velquist::screenshots
