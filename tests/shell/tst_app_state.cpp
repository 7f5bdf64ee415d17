// SPDX-License-Identifier: MIT
#include "capture/relay_account.h"
#include "capture/web_socket_manager.h"
#include "shell/app_state.h"
#include "shell/application_activation.h"
#include "storage/app_database.h"
#include "support/fake_relay.h"
#include "support/fake_service_api.h"
#include "support/isolated_home.h"
#include "support/record_builders.h"
#include "support/wired_state.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace velquist;
using namespace velquist::testing;
using namespace std::chrono_literals;

namespace {

// Sends standard output to a file for the life of the object.
class StdoutCapture
{
public:
    // The temporary folder member is declared before the file member, so the folder already exists
    // when the file's path is taken from it here; swapping the two members would give QFile a path
    // in a folder not yet made.
    StdoutCapture() : m_file(m_dir.filePath(QStringLiteral("stdout.txt")))
    {
        // Flushing first keeps text buffered before the capture from being written into the file
        // later.
        std::fflush(stdout);
        // A duplicate of the real standard output is kept so the destructor can point descriptor 1
        // back at it; after dup2, descriptor 1 and the file's own descriptor share one open file.
        m_saved = ::dup(STDOUT_FILENO);
        m_file.open(QIODevice::ReadWrite | QIODevice::Truncate);
        ::dup2(m_file.handle(), STDOUT_FILENO);
    }
    // Flushing before dup2 sends what is still buffered to the file rather than to the restored
    // output; the saved duplicate is then closed so each capture gives back the descriptor it
    // took.
    ~StdoutCapture()
    {
        std::fflush(stdout);
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
    }
    // The captured lines that start with `prefix`.
    QStringList lines(const QString &prefix) const
    {
        // Buffered output is flushed so lines printed through stdio are in the file, and a second
        // QFile reads from the start, leaving the position that descriptor 1 writes at untouched.
        std::fflush(stdout);
        QFile reader(m_file.fileName());
        reader.open(QIODevice::ReadOnly);
        QStringList result;
        // The whole file is read on every call, so earlier lines are included again. Splitting
        // leaves an empty piece after the final newline. Example: "x\nCloudReg: a\n" with prefix
        // "CloudReg: " splits into ["x", "CloudReg: a", ""] and returns only "CloudReg: a".
        for (const QString &line : QString::fromUtf8(reader.readAll()).split(u'\n')) {
            if (line.startsWith(prefix))
                result.append(line);
        }
        return result;
    }

private:
    // Removed together with the captured file when the capture ends.
    QTemporaryDir m_dir;
    QFile m_file;
    // Stays -1 until the constructor saves the real descriptor.
    int m_saved = -1;
};

// Records each call by name in order, so a test can check that the application is activated before
// a window is brought to front; returning true reports that a window was found.
class RecordingActivation : public ApplicationActivation
{
public:
    void activateIgnoringOtherApps() override { calls.append(QStringLiteral("activate")); }
    bool frontFirstKeyableWindow() override
    {
        calls.append(QStringLiteral("front"));
        return true;
    }
    QStringList calls;
};

// The name is the upper-cased slug, and `minute` spaces the creation times so that several
// inserted apps keep a known list order. Only registered apps get a relay id and URL made from the
// slug, so a later failed registration can be seen to keep them.
WebhookApp makeApp(const QString &slug, WebhookApp::CloudStatus status, bool listening = true, int minute = 0)
{
    AppBuilder app(slug);
    app.name(slug.toUpper()).listening(listening).cloudStatus(status).createdAt(utc(2025, 1, 1, 10, minute));
    if (status == WebhookApp::CloudStatus::registered)
        app.registered(QStringLiteral("old-") + slug, QStringLiteral("https://old/") + slug);
    return app;
}

} // namespace

// Each test slot runs between init and cleanup, so every test gets its own home folder, database
// file, fake service, fake relay and environment, and nothing carries over from one test to the
// next.
class TestAppState : public QObject
{
    Q_OBJECT

    std::unique_ptr<IsolatedHome> m_home;
    // Init puts its base URL into the environment, so registration requests go to it and tests can
    // read what was sent and choose the answers.
    std::unique_ptr<FakeServiceAPI> m_api;
    // The relay of tests that bring none of their own: the built-in endpoint
    // would send the sockets of listening apps out to the network.
    std::unique_ptr<FakeRelay> m_relay;
    // Put back when each test ends, also one that stops early.
    std::vector<std::unique_ptr<ScopedEnvironmentVariable>> m_environment;
    // Lies inside the isolated home; every openDatabase call opens this same file anew, so rows
    // written through one connection are seen by a state opened later.
    QString m_dbPath;

    // Each call pushes its own guard, so a variable that a test sets again after init gets back,
    // at cleanup, the value it had before init.
    void setEnvironment(const char *name, const std::optional<QByteArray> &value)
    {
        m_environment.push_back(std::make_unique<ScopedEnvironmentVariable>(name, value));
    }

    std::unique_ptr<AppDatabase> openDatabase() { return std::make_unique<AppDatabase>(m_dbPath); }

    // A state on a fresh copy of the database, with the listener on a free port.
    std::unique_ptr<WiredState> makeState(ApplicationActivation *activation = nullptr)
    {
        WiredState::Options options;
        options.startListener = true;
        options.activation = activation;
        // The activation is passed as a raw pointer, so the caller must keep it alive as long as
        // the state.
        return std::make_unique<WiredState>(openDatabase(), options);
    }

    // Apps reach the state asynchronously through its observer, so this runs the event loop for up
    // to 5000 ms and returns false if the count never matches.
    static bool waitForApps(AppState &state, int count)
    {
        return QTest::qWaitFor([&] { return state.apps().size() == count; }, 5000);
    }

private Q_SLOTS:
    void init()
    {
        // The fakes are made before the environment is filled, because it carries their URLs; all
        // of it is set before any test creates a state.
        m_home = std::make_unique<IsolatedHome>();
        QVERIFY(m_home->isValid());
        // These two values come back in registration requests as the base relay id and the "Bearer
        // secret-token" authorization.
        setEnvironment("VELQUIST_RELAY_ID", "base");
        setEnvironment("VELQUIST_RELAY_TOKEN", "secret-token");
        m_api = std::make_unique<FakeServiceAPI>();
        setEnvironment("VELQUIST_API_BASE_URL", m_api->baseURL(QStringLiteral("/v1/")).toEncoded());
        m_relay = std::make_unique<FakeRelay>();
        setEnvironment("VELQUIST_WS_BASE_URL", m_relay->baseURL().toUtf8());
        m_dbPath = m_home->filePath(QStringLiteral("velquist.sqlite"));
    }

    void cleanup()
    {
        m_api.reset();
        m_relay.reset();
        // Popping one guard at a time fixes the restore order, so a variable set twice returns to
        // its value from before the first set.
        while (!m_environment.empty())
            m_environment.pop_back(); // last set, first restored
        m_home.reset();
    }

    // With no apps, the first delivery is an empty list: the observer reports it as applied, but
    // the list does not change, so appsChanged stays silent, nothing is selected and no
    // registration is retried.
    void launchWithNoApps()
    {
        StdoutCapture out;
        auto state = makeState();
        QSignalSpy appsChanged(state.get(), &AppState::appsChanged);
        QSignalSpy applied(&state->appsObserver(), &AppsObserver::applied);
        QVERIFY(state->apps().isEmpty());
        QVERIFY(applied.wait()); // the first list, empty
        QVERIFY(state->apps().isEmpty());
        QCOMPARE(appsChanged.count(), 0);
        QVERIFY(!state->selectedAppId());
        QVERIFY(out.lines("CloudReg: ").isEmpty());
        // The two tokens start out different from each other.
        QVERIFY(state->payloadSearchFocusToken() != state->replaySelectionToken());
    }

    // Four apps in creation order get ids 1 to 4. Only the pending and failed ones (alpha, gamma,
    // delta) are retried, in list order; registered beta is skipped, so three requests and three
    // "registered" lines follow.
    void firstLoadRetriesPendingAndFailedInListOrder()
    {
        {
            auto db = openDatabase();
            db->insertApp(makeApp("alpha", WebhookApp::CloudStatus::pending, true, 1));
            db->insertApp(makeApp("beta", WebhookApp::CloudStatus::registered, false, 2));
            db->insertApp(makeApp("gamma", WebhookApp::CloudStatus::failed, true, 3));
            db->insertApp(makeApp("delta", WebhookApp::CloudStatus::pending, true, 4));
        }
        // Hold the answers back so every line before a reply is visible.
        m_api->answerAll(FakeServiceAPI::success("r", "u").withDelay(300ms));
        StdoutCapture out;
        auto state = makeState();
        QVERIFY(state->apps().isEmpty()); // the first value lands in a later task
        QVERIFY(waitForApps(*state, 4));
        QCOMPARE(out.lines("CloudReg: "),
                 (QStringList{"CloudReg: retrying 3 pending app(s)", "CloudReg: registering alpha (id=1)...",
                              "CloudReg: registering gamma (id=3)...", "CloudReg: registering delta (id=4)..."}));
        QVERIFY(state->isRegisteringCloud());
        // Beta sends no request, so exactly three arrive.
        QVERIFY(m_api->waitForRegistrations(3));
        QTRY_COMPARE(out.lines("CloudReg: registered").size(), 3);
        // The flag ends only once all three delayed answers are in.
        QTRY_VERIFY(!state->isRegisteringCloud());
    }

    // A list holding only registered apps starts no retry: no log line and no request.
    void launchWithAllRegisteredWritesNoRetry()
    {
        openDatabase()->insertApp(makeApp("alpha", WebhookApp::CloudStatus::registered));
        StdoutCapture out;
        auto state = makeState();
        QVERIFY(waitForApps(*state, 1)); // a retry would have started with this list
        QVERIFY(out.lines("CloudReg: ").isEmpty());
        QCOMPARE(m_api->registrationCount(), 0);
    }

    // The app is registered twice, once by the first-load retry and once by the direct call below;
    // the request and stored answer of that direct call are what the test checks.
    void registrationSuccessStoresAndClearsOffline()
    {
        auto state = makeState();
        StdoutCapture out;
        WebhookApp shop = makeApp("shop", WebhookApp::CloudStatus::pending);
        shop.appType = WebhookApp::AppType::outgoing;
        // The returned id is kept on the local copy, since a registration without an id is
        // skipped.
        shop.id = state->database().insertApp(shop);
        QVERIFY(waitForApps(*state, 1)); // first load: the retry registers it too
        QVERIFY(m_api->waitForRegistrations(1));
        QTRY_COMPARE(out.lines("CloudReg: registered").size(), 1);

        // Marking the relay offline by hand shows that a successful registration clears the mark.
        state->relayAccount().setCloudRelayOffline(true);
        QCoro::waitFor(state->registerAppWithCloud(shop));
        QVERIFY(!state->relayAccount().cloudRelayOffline());
        // The last request is the direct one; the first-load retry sent an earlier one.
        const RegistrationRequest request = m_api->registrations().last();
        QCOMPARE(request.appSlug(), QStringLiteral("shop"));
        QCOMPARE(request.appType(), QStringLiteral("outgoing"));
        QCOMPARE(request.baseRelayId(), QStringLiteral("base"));
        QCOMPARE(request.authorization, QByteArray("Bearer secret-token"));
        const QString url = FakeServiceAPI::relayUrlFor("shop");
        QCOMPARE(out.lines("CloudReg: registered").last(), QStringLiteral("CloudReg: registered shop \u2192 ") + url);
        // The stored result reaches the list through the observer, hence the wait; the relay URL
        // and id are the fake's answers for this slug.
        QTRY_VERIFY(state->apps().first().cloudStatus == WebhookApp::CloudStatus::registered);
        QCOMPARE(state->apps().first().relayUrl, std::optional(url));
        QCOMPARE(state->apps().first().relayId, std::optional(FakeServiceAPI::relayIdFor("shop")));
        QVERIFY(!state->isRegisteringCloud());
    }

    // A failed call marks the row failed but leaves it the relay id and URL it already had.
    void registrationFailureMarksFailedAndKeepsRelay()
    {
        openDatabase()->insertApp(makeApp("shop", WebhookApp::CloudStatus::registered));
        auto state = makeState();
        QVERIFY(waitForApps(*state, 1));
        // The failing answer is set only after the first load, so it applies to the direct call
        // below.
        m_api->answerAll(FakeServiceAPI::failure(500, "down"));
        StdoutCapture out;
        QCoro::waitFor(state->registerAppWithCloud(state->apps().first()));
        QCOMPARE(out.lines("CloudReg: "),
                 (QStringList{"CloudReg: registering shop (id=1)...",
                              "CloudReg: failed for shop \u2014 APIError(statusCode: 500, message: \"down\")"}));
        QTRY_VERIFY(state->apps().first().cloudStatus == WebhookApp::CloudStatus::failed);
        QCOMPARE(state->apps().first().relayId, std::optional<QString>("old-shop"));
        QCOMPARE(state->apps().first().relayUrl, std::optional<QString>("https://old/shop"));
    }

    // Each row lacks one thing that registration needs and gives the single line that is printed
    // instead of any request being sent.
    void registrationSkips_data()
    {
        QTest::addColumn<QByteArray>("relayId");
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<bool>("withId");
        QTest::addColumn<QString>("line");
        // Here the environment is complete; the app is just never inserted, so it has no id.
        QTest::newRow("no id") << QByteArray("base") << QByteArray("t") << false
                               << "CloudReg: skipped \u2014 app has no id";
        // A null value for the relay id.
        QTest::newRow("no base relay id")
            << QByteArray() << QByteArray("t") << true << "CloudReg: skipped \u2014 no base_relay_id";
        QTest::newRow("no token") << QByteArray("base") << QByteArray() << true
                                  << "CloudReg: skipped \u2014 no auth_token";
    }

    void registrationSkips()
    {
        QFETCH(QByteArray, relayId);
        QFETCH(QByteArray, token);
        QFETCH(bool, withId);
        QFETCH(QString, line);
        // Overrides the values init set, for this test only; cleanup puts them back.
        setEnvironment("VELQUIST_RELAY_ID", relayId);
        // An empty token counts as none and keeps the secret store out of it.
        setEnvironment("VELQUIST_RELAY_TOKEN", token);
        auto state = makeState();
        WebhookApp app = makeApp("shop", WebhookApp::CloudStatus::pending);
        if (withId)
            app.id = state->database().insertApp(app);
        // An app without an id is never inserted, so the list stays empty; otherwise the inserted
        // row must arrive first.
        QTRY_COMPARE(state->apps().size(), withId ? 1 : 0);
        StdoutCapture out;
        // Connected just before the call, so any change of the flag caused by the skip would be
        // counted.
        QSignalSpy registering(state.get(), &AppState::isRegisteringCloudChanged);
        QCoro::waitFor(state->registerAppWithCloud(app));
        QCOMPARE(out.lines("CloudReg: "), QStringList{line});
        // A skip happens before the flag is raised: no change signal and no request.
        QCOMPARE(registering.count(), 0);
        QCOMPARE(m_api->registrationCount(), 0);
    }

    // The registering flag is one flag for all calls: the first call to end clears it, even while
    // another call is still waiting.
    void twoRegistrationsClearTheFlagAtTheFirstEnd()
    {
        auto state = makeState();
        WebhookApp fast = makeApp("fast", WebhookApp::CloudStatus::registered);
        fast.id = state->database().insertApp(fast);
        WebhookApp slow = makeApp("slow", WebhookApp::CloudStatus::registered, true, 1);
        slow.id = state->database().insertApp(slow);
        QVERIFY(waitForApps(*state, 2));
        m_api->setHandler([](const RegistrationRequest &request) {
            const QString slug = request.appSlug();
            // The slow app's answer waits 1500 ms and the fast one's 50 ms, so the fast call ends
            // first though it starts second.
            return FakeServiceAPI::success("id", "url").withDelay(slug == "slow" ? 1500ms : 50ms);
        });
        // Both calls are in flight before either is awaited.
        auto slowTask = state->registerAppWithCloud(slow);
        auto fastTask = state->registerAppWithCloud(fast);
        QVERIFY(state->isRegisteringCloud());
        QCoro::waitFor(std::move(fastTask));
        // Cleared by the end of the fast call while the slow call still runs.
        QVERIFY(!state->isRegisteringCloud());
        QVERIFY(!slowTask.isReady());
        QCoro::waitFor(std::move(slowTask));
        // The slow call's end leaves the flag cleared.
        QVERIFY(!state->isRegisteringCloud());
    }

    // Emptying the list and then adding a pending app counts as a first load again, so one retry
    // runs.
    void deletingEveryAppThenCreatingOneIsAFirstLoadAgain()
    {
        // Failing answers keep the retried app from being registered during the test.
        m_api->answerAll(FakeServiceAPI::failure(500, "no"));
        openDatabase()->insertApp(makeApp("one", WebhookApp::CloudStatus::registered));
        auto state = makeState();
        QVERIFY(waitForApps(*state, 1));
        // Started after the first load, whose only app was registered and so retried nothing; the
        // one retry line captured comes from the second first load.
        StdoutCapture out;
        QVERIFY(state->database().deleteApp(state->apps().first()));
        QVERIFY(waitForApps(*state, 0));
        state->database().insertApp(makeApp("two", WebhookApp::CloudStatus::pending));
        QVERIFY(waitForApps(*state, 1));
        QCOMPARE(out.lines("CloudReg: retrying"), QStringList{"CloudReg: retrying 1 pending app(s)"});
    }

    // Changing a field of the selected app keeps both selections; deleting the selected app moves
    // the app selection to the one left and clears the payload; deleting the last app leaves
    // nothing selected.
    void selectionIsRepairedOnlyWhenTheAppIsGone()
    {
        m_api->answerAll(FakeServiceAPI::failure(500, "no"));
        auto db = openDatabase();
        const qint64 first = db->insertApp(makeApp("first", WebhookApp::CloudStatus::registered, false, 1));
        const qint64 seventh = db->insertApp(makeApp("seventh", WebhookApp::CloudStatus::registered, false, 2));
        // The test's connection is closed before the state opens its own.
        db.reset();
        auto state = makeState();
        QVERIFY(waitForApps(*state, 2));

        state->setSelectedAppId(seventh);
        state->setSelectedPayloadId(12);
        state->database().setListening(true, seventh); // changed in a field: keeps the selection
        // Waits for the changed row to arrive through the observer.
        QTRY_VERIFY(state->apps().last().isListening);
        QCOMPARE(state->selectedAppId(), std::optional(seventh));
        QCOMPARE(state->selectedPayloadId(), std::optional<qint64>(12));
        QCOMPARE(state->selectedApp()->slug, QStringLiteral("seventh"));
        // Seventh is now listening, so the state has a listening app.
        QVERIFY(state->hasListeningApps());

        state->database().deleteApp(state->apps().last());
        QVERIFY(waitForApps(*state, 1));
        // The only app left becomes selected, and the payload chosen inside the deleted app is
        // dropped.
        QCOMPARE(state->selectedAppId(), std::optional(first));
        QVERIFY(!state->selectedPayloadId());
        // The one listening app was the deleted one.
        QVERIFY(!state->hasListeningApps());

        state->database().deleteApp(state->apps().first());
        QVERIFY(waitForApps(*state, 0));
        QVERIFY(!state->selectedAppId());
    }

    // Only a list that differs from the current one notifies: the same list again sends nothing,
    // the first empty list sends one signal, the second empty list nothing, so the count is 1.
    void sameListAgainNotifiesNobody()
    {
        openDatabase()->insertApp(makeApp("one", WebhookApp::CloudStatus::registered, false));
        auto state = makeState();
        QVERIFY(waitForApps(*state, 1));
        QSignalSpy appsChanged(state.get(), &AppState::appsChanged);
        state->applyAppsUpdate(state->apps());
        state->applyAppsUpdate({});
        state->applyAppsUpdate({});
        QCOMPARE(appsChanged.count(), 1);
    }

    void navigateAndSelectPayload()
    {
        RecordingActivation activation;
        // The activation is declared first, so it is destroyed after the state that holds a
        // pointer to it.
        auto state = makeState(&activation);
        QSignalSpy payloadChanged(state.get(), &AppState::selectedPayloadIdChanged);
        // A payload route selects its app and payload, brings the application forward by
        // "activate" and then "front", and is kept as the last route.
        state->navigate(AppRoute::payload(3, 12));
        QCOMPARE(state->selectedAppId(), std::optional<qint64>(3));
        QCOMPARE(state->selectedPayloadId(), std::optional<qint64>(12));
        QVERIFY(state->lastRoute() == AppRoute::payload(3, 12));
        QCOMPARE(activation.calls, (QStringList{"activate", "front"}));
        // App 3 does not exist, yet it is selected; selectedApp finds no such app in the list.
        QVERIFY(!state->selectedApp()); // no such app: selected anyway

        state->navigate(AppRoute::app(3));
        // An app route clears the payload; that is the second payload signal, after setting 12.
        QVERIFY(!state->selectedPayloadId());
        QCOMPARE(payloadChanged.count(), 2);

        Payload payload;
        payload.id = 5;
        // Selecting the same payload twice signals once: the count becomes 3.
        state->selectPayload(payload);
        state->selectPayload(payload);
        QCOMPARE(payloadChanged.count(), 3);
        // Clearing signals once more: the count becomes 4.
        state->selectPayload(std::nullopt);
        QVERIFY(!state->selectedPayloadId());
        payload.id.reset();
        // A payload without an id means no selection either; the selection is already empty, so
        // the count stays 4.
        state->selectPayload(payload);
        QCOMPARE(payloadChanged.count(), 4);
    }

    // Setting the token the state already has sends nothing; a fresh UUID sends one signal.
    void tokensRenewedAlwaysNotify()
    {
        auto state = makeState();
        QSignalSpy focus(state.get(), &AppState::payloadSearchFocusTokenChanged);
        state->setPayloadSearchFocusToken(state->payloadSearchFocusToken());
        QCOMPARE(focus.count(), 0);
        state->setPayloadSearchFocusToken(QUuid::createUuid());
        QCOMPARE(focus.count(), 1);
    }

    // Listening, registered apps get sockets, the outgoing one included; the pending app gets
    // none. Turning listening off closes that app's socket while the others stay connected.
    void syncConnectsWantedAndDisconnectsTheRest()
    {
        // A relay of the test's own replaces the default one through the environment; it lives
        // until the test ends.
        FakeRelay relay;
        setEnvironment("VELQUIST_WS_BASE_URL", relay.baseURL().toUtf8());
        // Failing answers keep pending b from being registered by the first-load retry, so it
        // stays without a socket.
        m_api->answerAll(FakeServiceAPI::failure(500, "no"));
        auto db = openDatabase();
        db->insertApp(makeApp("a", WebhookApp::CloudStatus::registered, true, 1));
        db->insertApp(makeApp("b", WebhookApp::CloudStatus::pending, true, 2));
        const qint64 c = db->insertApp(makeApp("c", WebhookApp::CloudStatus::registered, true, 3));
        WebhookApp outgoing = makeApp("out", WebhookApp::CloudStatus::registered, true, 4);
        outgoing.appType = WebhookApp::AppType::outgoing;
        db->insertApp(outgoing);
        db.reset();

        auto state = makeState();
        QVERIFY(waitForApps(*state, 4));
        QVERIFY(relay.waitForConnections(3)); // a, c and the outgoing app
        QTRY_COMPARE(state->webSocketManager().connectionStates().value("c"),
                     WebSocketManager::ConnectionState::connected);
        QVERIFY(!state->webSocketManager().connectionStates().contains("b"));

        state->database().setListening(false, c);
        // The default lets both outcomes pass: the slug marked disconnected or removed from the
        // states.
        QTRY_COMPARE(
            state->webSocketManager().connectionStates().value("c", WebSocketManager::ConnectionState::disconnected),
            WebSocketManager::ConnectionState::disconnected);
        // Connected once the relay has answered their upgrades.
        QTRY_COMPARE(state->webSocketManager().connectionStates().value("a"),
                     WebSocketManager::ConnectionState::connected);
        QTRY_COMPARE(state->webSocketManager().connectionStates().value("out"),
                     WebSocketManager::ConnectionState::connected);
    }

    // A closed socket keeps its slug in the states as disconnected; a
    // wanted slug in that state is not active and is connected again.
    void syncReconnectsAWantedSlugThatIsDisconnected()
    {
        FakeRelay relay;
        setEnvironment("VELQUIST_WS_BASE_URL", relay.baseURL().toUtf8());
        openDatabase()->insertApp(makeApp("a", WebhookApp::CloudStatus::registered));
        auto state = makeState();
        QVERIFY(waitForApps(*state, 1));
        QVERIFY(relay.waitForOpenConnections(1, "a"));

        // Closes the socket by hand, as a dropped connection would.
        state->webSocketManager().disconnect("a");
        QVERIFY(relay.waitForClosedConnections(1));
        // The default is connected, so a removed slug would fail here: the slug must still be
        // present and marked disconnected.
        QCOMPARE(state->webSocketManager().connectionStates().value("a", WebSocketManager::ConnectionState::connected),
                 WebSocketManager::ConnectionState::disconnected);

        // The same list again: the wanted slug is disconnected, so the sync opens a new socket,
        // the relay's second connection.
        state->syncWebSocketConnections(state->apps());
        QVERIFY(relay.waitForConnections(2));
        QTRY_COMPARE(state->webSocketManager().connectionState("a"), WebSocketManager::ConnectionState::connected);
    }

    // While the relay is offline a sync changes nothing: sockets no longer
    // wanted stay open, wanted ones are not opened.
    void offlineSyncLeavesOpenSocketsOpen()
    {
        FakeRelay relay;
        setEnvironment("VELQUIST_WS_BASE_URL", relay.baseURL().toUtf8());
        openDatabase()->insertApp(makeApp("a", WebhookApp::CloudStatus::registered));
        auto state = makeState();
        QVERIFY(waitForApps(*state, 1));
        QVERIFY(relay.waitForOpenConnections(1, "a"));
        QTRY_COMPARE(state->webSocketManager().connectionState("a"), WebSocketManager::ConnectionState::connected);

        state->relayAccount().setCloudRelayOffline(true);
        WebhookApp b = makeApp("b", WebhookApp::CloudStatus::registered);
        // The id is set by hand; b is not in the database.
        b.id = 2;
        state->syncWebSocketConnections({b}); // a unwanted, b wanted: neither touched
        QCOMPARE(state->webSocketManager().connectionState("a"), WebSocketManager::ConnectionState::connected);
        QCOMPARE(relay.openConnectionCount("a"), 1);
        QVERIFY(!state->webSocketManager().connectionStates().contains("b"));
        // Only the first socket's handshake ever reached the relay.
        QCOMPARE(relay.handshakeCount(), 1);
    }

    // The call succeeded; storing its answer failed. The answer is dropped,
    // the row is marked failed (keeping its earlier relay) and the flag ends.
    void registrationWhoseResultCannotBeStored()
    {
        // The relay id update is refused after the call succeeds, so the row gets the failed
        // status while keeping its old relay id and URL, and the flag is raised once and lowered
        // once.
        openDatabase()->insertApp(makeApp("shop", WebhookApp::CloudStatus::registered));
        auto state = makeState();
        QVERIFY(waitForApps(*state, 1));
        // The writer refuses to store any relay id; the status alone still goes.
        state->database().writer().write([](Connection &db) {
            // A TEMP trigger belongs to the connection that made it, so only writes through the
            // state's writer are refused, and the trigger goes away with that connection.
            db.execute("CREATE TEMP TRIGGER refuse_relay BEFORE UPDATE OF relayId ON app "
                       "BEGIN SELECT RAISE(ABORT, 'relay id refused'); END");
        });

        StdoutCapture out;
        QSignalSpy registering(state.get(), &AppState::isRegisteringCloudChanged);
        QCoro::waitFor(state->registerAppWithCloud(state->apps().first()));
        // The request itself was sent and answered.
        QCOMPARE(m_api->registrationCount(), 1);
        const QStringList lines = out.lines("CloudReg: ");
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.first(), QStringLiteral("CloudReg: registering shop (id=1)..."));
        // The second line carries SQLite's error, with the trigger's message in it.
        QVERIFY2(lines.last().startsWith(QStringLiteral("CloudReg: failed for shop \u2014 SQLite error ")),
                 qPrintable(lines.last()));
        QVERIFY2(lines.last().contains(QStringLiteral("relay id refused")), qPrintable(lines.last()));
        // Two changes of the flag: raised, then lowered.
        QCOMPARE(registering.count(), 2);
        QVERIFY(!state->isRegisteringCloud());
        QTRY_VERIFY(state->apps().first().cloudStatus == WebhookApp::CloudStatus::failed);
        QCOMPARE(state->apps().first().relayId, std::optional<QString>("old-shop"));
        QCOMPARE(state->apps().first().relayUrl, std::optional<QString>("https://old/shop"));
    }

    // A fetch that fails prints its line; the list keeps its last value.
    void appObservationErrorIsPrintedAndTheListKept()
    {
        openDatabase()->insertApp(makeApp("one", WebhookApp::CloudStatus::registered, false));
        auto state = makeState();
        QVERIFY(waitForApps(*state, 1));
        const QList<WebhookApp> before = state->apps();

        StdoutCapture out;
        // A date no reader accepts makes the row, and so the re-fetch, unreadable.
        state->database().writer().write([](Connection &db) { db.execute("UPDATE app SET createdAt = 'not a date'"); });
        // The failed re-fetch comes after the write, through the observer, hence the wait.
        QTRY_COMPARE(out.lines("App observation error: ").size(), 1);
        QVERIFY2(out.lines("App observation error: ").first().startsWith("App observation error: SQLite error"),
                 qPrintable(out.lines("App observation error: ").first()));
        // The error took the place of a delivery: nothing else comes.
        QCOMPARE(state->apps(), before);
    }

    // While the relay is offline, a sync on a state with no sockets opens none, even for a
    // registered listening app.
    void offlineSyncDoesNothing()
    {
        FakeRelay relay;
        setEnvironment("VELQUIST_WS_BASE_URL", relay.baseURL().toUtf8());
        auto state = makeState();
        state->relayAccount().setCloudRelayOffline(true);
        WebhookApp a = makeApp("a", WebhookApp::CloudStatus::registered);
        a.id = 1;
        state->syncWebSocketConnections({a});
        QVERIFY(state->webSocketManager().connectionStates().isEmpty());
    }
};

// Builds a main without a GUI application that runs every private slot as a test, each between
// init and cleanup.
QTEST_GUILESS_MAIN(TestAppState)
#include "tst_app_state.moc"
