// SPDX-License-Identifier: MIT
#pragma once

// Scenes of the screenshot tool. A scene builds one view over a fresh, seeded
// temporary database; the tool renders it once per appearance. To add views,
// put a scenes_<feature>.cpp next to this file (listed in CMakeLists.txt) with
// one registration per view:
//
//     static const SceneRegistration sidebar{"sidebar", {260, 420}, [](SceneContext &ctx) -> QWidget * {
//         ctx.seedSampleApps();
//         return new Sidebar(ctx.appState(), ctx.appState().commands());
//     }};
//
// A size of {0, 0} takes the view's own size hint.

#include "support/wired_state.h"

#include "core/records.h"

#include <QList>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace velquist {
class AppDatabase;
class AppState;
} // namespace velquist

namespace velquist::testing {
class IsolatedHome;
class WiredState;
} // namespace velquist::testing

namespace velquist::screenshots {

// What a scene builds on: a home of its own, a database file in it and the
// real AppState and services over that file (no listener, no relay
// credentials, so nothing leaves the machine).
class SceneContext
{
public:
    // The database file lies at `databaseFile` inside the scene's home.
    explicit SceneContext(const QString &databaseFile = QStringLiteral("velquist.sqlite"));
    ~SceneContext();

    // The scene's home (HOME and the XDG folders point into it).
    const testing::IsolatedHome &home() const { return *m_home; }

    // Writes go straight to the file; AppState picks them up through its
    // observation (waitForApps() waits for that).
    AppDatabase &database();
    // Made on first use, wired to its services as the program does.
    testing::WiredState &appState();

    // Inserts an app; `minute` orders creation times. Returns it with its id.
    WebhookApp addApp(const QString &name, const QString &slug, WebhookApp::AppType type, int minute,
                      std::function<void(WebhookApp &)> adjust = {});
    // Inserts a payload received `secondsAgo` before now; returns it with its id.
    Payload addPayload(qint64 appId, const QString &method, const QString &body, int secondsAgo,
                       std::function<void(Payload &)> adjust = {});

    // A few apps of both types and states, one with a long name:
    // "Stripe (prod)" incoming, registered, forwarding; "GitHub" incoming,
    // pending; "My Backend" outgoing, registered; a long-named incoming app
    // that is not listening.
    QList<WebhookApp> seedSampleApps();

    // Runs the event loop until AppState holds what the database holds.
    void waitForApps();
    // Runs the event loop for a while, for views that settle asynchronously.
    static void settle(int milliseconds = 100);

    // Called after the view is shown, before it is grabbed.
    void afterShown(std::function<void()> step) { m_afterShown.push_back(std::move(step)); }
    void runAfterShown();

private:
    std::unique_ptr<testing::IsolatedHome> m_home;
    std::unique_ptr<AppDatabase> m_database;
    std::unique_ptr<testing::WiredState> m_appState;
    std::vector<std::function<void()>> m_afterShown;
};

struct Scene
{
    QString name;
    QSize size;
    std::function<QWidget *(SceneContext &)> build;
};

const QList<Scene> &scenes();

struct SceneRegistration
{
    SceneRegistration(const char *name, QSize size, std::function<QWidget *(SceneContext &)> build);
};

} // namespace velquist::screenshots
