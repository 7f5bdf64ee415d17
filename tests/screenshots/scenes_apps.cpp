// SPDX-License-Identifier: MIT
// The app views: sidebar, the creation sheet's three steps, the settings sheet.

#include "scene.h"

#include "capture/web_socket_manager.h"
#include "shell/app_state.h"
#include "views/apps/app_creation_view.h"
#include "views/apps/app_settings_view.h"
#include "views/apps/sidebar.h"

#include <QLineEdit>
#include <QListView>

namespace velquist::screenshots {

namespace {

QWidget *sidebarScene(SceneContext &context)
{
    context.seedSampleApps();
    AppState &state = context.appState();
    // apps() is filled because appState() waits for the seeded apps, so first() is the first app
    // the state lists.
    state.setSelectedAppId(state.apps().first().id);
    auto *sidebar = new Sidebar(state, context.appState().commands());
    return sidebar;
}

QWidget *sidebarSearchScene(SceneContext &context)
{
    context.seedSampleApps();
    auto *sidebar = new Sidebar(context.appState(), context.appState().commands());
    // The search term is set before the view is shown, so the first picture already has it
    // entered.
    sidebar->setSearchText(QStringLiteral("hub"));
    return sidebar;
}

// For chooseType the view stays at its first step. For any other step the type is selected and
// `step` is not used further, so the configure scenes differ only in what they do afterwards.
AppCreationView *creationAt(SceneContext &context, AppCreationView::Step step, WebhookApp::AppType type)
{
    auto *view = new AppCreationView(context.appState(), context.appState().commands());
    if (step != AppCreationView::Step::chooseType)
        view->selectType(type);
    return view;
}

QWidget *creationChooseScene(SceneContext &context)
{
    return creationAt(context, AppCreationView::Step::chooseType, WebhookApp::AppType::incoming);
}

QWidget *creationConfigureScene(SceneContext &context)
{
    auto *view = creationAt(context, AppCreationView::Step::configure, WebhookApp::AppType::incoming);
    view->nameField()->setText(QStringLiteral("Stripe (prod)"));
    view->urlField()->setText(QStringLiteral("http://localhost:3000/webhooks"));
    return view;
}

QWidget *creationErrorScene(SceneContext &context)
{
    // Seeded first so that the name entered below already belongs to an existing app.
    context.seedSampleApps();
    auto *view = creationAt(context, AppCreationView::Step::configure, WebhookApp::AppType::outgoing);
    view->nameField()->setText(QStringLiteral("GitHub"));
    // createApp is called before the view is shown, so the first picture already shows its
    // outcome.
    view->createApp();
    return view;
}

// A forwarding URL no forward could reach: said under the form, nothing saved.
QWidget *creationURLErrorScene(SceneContext &context)
{
    auto *view = creationAt(context, AppCreationView::Step::configure, WebhookApp::AppType::incoming);
    view->nameField()->setText(QStringLiteral("Stripe (prod)"));
    // The URL has no scheme.
    view->urlField()->setText(QStringLiteral("localhost:3000/webhooks"));
    view->createApp();
    return view;
}

QWidget *creationCreatedScene(SceneContext &context)
{
    // No apps are seeded here, so the entered name is not already taken.
    auto *view = creationAt(context, AppCreationView::Step::configure, WebhookApp::AppType::incoming);
    view->nameField()->setText(QStringLiteral("Shopify orders"));
    view->createApp();
    return view;
}

QWidget *settingsIncomingScene(SceneContext &context)
{
    const QList<WebhookApp> apps = context.seedSampleApps();
    // Index 0 in seedSampleApps' order is the incoming "Stripe (prod)" app; index 2, used further
    // down, is the outgoing "My Backend".
    return new AppSettingsView(context.appState().commands(), apps.at(0));
}

QWidget *settingsURLErrorScene(SceneContext &context)
{
    const QList<WebhookApp> apps = context.seedSampleApps();
    auto *view = new AppSettingsView(context.appState().commands(), apps.at(0));
    // A URL containing a space, submitted through save() before the view is shown.
    view->urlField()->setText(QStringLiteral("http://localhost:3000/my hooks"));
    view->save();
    return view;
}

QWidget *settingsOutgoingScene(SceneContext &context)
{
    const QList<WebhookApp> apps = context.seedSampleApps();
    auto *view = new AppSettingsView(context.appState().commands(), apps.at(2));
    // A name made only of spaces, shown unsaved.
    view->nameField()->setText(QStringLiteral("   "));
    return view;
}

// The two sidebar scenes have fixed sizes; the others pass {}, an invalid QSize, so render sizes
// them from their size hints.
const SceneRegistration sidebar{"apps-sidebar", {260, 420}, sidebarScene};
const SceneRegistration sidebarSearch{"apps-sidebar-search", {260, 240}, sidebarSearchScene};
const SceneRegistration creationChoose{"apps-creation-choose-type", {}, creationChooseScene};
const SceneRegistration creationConfigure{"apps-creation-configure", {}, creationConfigureScene};
const SceneRegistration creationError{"apps-creation-duplicate", {}, creationErrorScene};
const SceneRegistration creationURLError{"apps-creation-url-error", {}, creationURLErrorScene};
const SceneRegistration creationCreated{"apps-creation-created", {}, creationCreatedScene};
const SceneRegistration settingsIncoming{"apps-settings-incoming", {}, settingsIncomingScene};
const SceneRegistration settingsURLError{"apps-settings-url-error", {}, settingsURLErrorScene};
const SceneRegistration settingsOutgoing{"apps-settings-outgoing", {}, settingsOutgoingScene};

} // namespace

} // namespace velquist::screenshots
