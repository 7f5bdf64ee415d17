// SPDX-License-Identifier: MIT
#pragma once

// A real AppState over a database file in a temporary home, for view tests.
// Relay credentials are set and the service API is a FakeServiceAPI, so
// registrations run for real; no listener runs.

#include "storage/app_database.h"
#include "storage/queries.h"
#include "support/fake_service_api.h"
#include "support/isolated_home.h"
#include "support/record_builders.h"
#include "support/wired_state.h"

#include <QTest>

#include <memory>

namespace velquist::testing {

class AppStateFixture
{
public:
    explicit AppStateFixture(bool withCredentials = true)
    {
        home = std::make_unique<IsolatedHome>();
        api = std::make_unique<FakeServiceAPI>();
        qputenv("VELQUIST_RELAY_ID", withCredentials ? "base" : "");
        qputenv("VELQUIST_RELAY_TOKEN", withCredentials ? "token" : "");
        qputenv("VELQUIST_API_BASE_URL", api->baseURL(QStringLiteral("/v1/")).toEncoded());
        // No relay sockets: the relay base points at a closed port.
        qputenv("VELQUIST_WS_BASE_URL", "ws://127.0.0.1:9");
    }

    ~AppStateFixture()
    {
        state.reset();
        api.reset();
        home.reset();
    }

    QString databasePath() const { return home->filePath(QStringLiteral("velquist.sqlite")); }

    // Apps inserted before start() are the table at launch.
    AppDatabase &preLaunchDatabase()
    {
        if (!m_preLaunch)
            m_preLaunch = std::make_unique<AppDatabase>(databasePath());
        return *m_preLaunch;
    }

    // `lockWait`: how long writes wait for another program's write.
    AppState &start(std::chrono::milliseconds lockWait = DatabasePool::kLockWait)
    {
        auto database = m_preLaunch ? std::move(m_preLaunch) : std::make_unique<AppDatabase>(databasePath(), lockWait);
        state = std::make_unique<WiredState>(std::move(database), WiredState::Options{});
        return *state;
    }

    static WebhookApp makeApp(const QString &name, const QString &slug, int minute,
                              WebhookApp::AppType type = WebhookApp::AppType::incoming)
    {
        return listedApp(name, slug, minute).type(type);
    }

    WebhookApp insert(WebhookApp app)
    {
        AppDatabase &db = state ? state->database() : preLaunchDatabase();
        app.id = db.insertApp(app);
        return app;
    }

    std::optional<WebhookApp> row(qint64 id)
    {
        return state->database().writer().read([id](Connection &db) { return queries::appById(db, id); });
    }

    QList<WebhookApp> rows()
    {
        return state->database().writer().read([](Connection &db) { return queries::allApps(db); });
    }

    bool waitForApps(qsizetype count)
    {
        return QTest::qWaitFor([&] { return state->apps().size() == count; }, 5000);
    }

    std::unique_ptr<IsolatedHome> home;
    std::unique_ptr<FakeServiceAPI> api;
    std::unique_ptr<WiredState> state;

private:
    std::unique_ptr<AppDatabase> m_preLaunch;
};

// Holds the file's write lock from a second connection, as the MCP server
// does during its writes, until it goes away.
class WriteLockHolder
{
public:
    explicit WriteLockHolder(const QString &path) : m_pool(path)
    {
        m_pool.writeWithoutTransaction([](Connection &db) { db.execute("BEGIN IMMEDIATE"); });
    }
    ~WriteLockHolder()
    {
        m_pool.writeWithoutTransaction([](Connection &db) { db.execute("ROLLBACK"); });
    }

private:
    DatabasePool m_pool;
};

} // namespace velquist::testing
