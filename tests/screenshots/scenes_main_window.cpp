// SPDX-License-Identifier: MIT
// The whole main window over a realistic database: several apps, JSON
// captures, a replay with a changed body, a failed forward.

#include "scene.h"

#include "shell/app_state.h"
#include "views/inspector/diff_view.h"
#include "views/inspector/payload_detail_view.h"
#include "views/main_window/content_view.h"

#include <QAction>
#include <QSplitter>
#include <QSplitterHandle>
#include <QTest>

namespace velquist::screenshots {

namespace {

// The R"json( delimiter is needed because the User-Agent value contains a closing parenthesis
// followed by a quote, which would end a plain R"( string.
const QString kHeaders = QStringLiteral(
    R"json({"Content-Type":"application/json; charset=utf-8","Stripe-Signature":"t=1734170000,v1=5257a869e7ecebeda32affa62cdca3fa51cad7e77a0e56ff536d0ce8e108d8bd","User-Agent":"Stripe/1.0 (+https://stripe.com/docs/webhooks)"})json");

// kSucceeded and kReplayed differ in just two values: amount 4999 against 5999, and order_id
// ord_1042 against ord_1043. A diff of the replay against its capture shows only these.
const QString kSucceeded = QStringLiteral(
    R"({"id":"evt_3QVb2nLkdIwHu7ix0Xq1","object":"event","type":"payment_intent.succeeded","created":1734170000,"livemode":false,"data":{"object":{"id":"pi_3QVb2nLkdIwHu7ix","object":"payment_intent","amount":4999,"currency":"usd","status":"succeeded","customer":"cus_RJk2Lm9","metadata":{"order_id":"ord_1042"}}}})");

const QString kReplayed = QStringLiteral(
    R"({"id":"evt_3QVb2nLkdIwHu7ix0Xq1","object":"event","type":"payment_intent.succeeded","created":1734170000,"livemode":false,"data":{"object":{"id":"pi_3QVb2nLkdIwHu7ix","object":"payment_intent","amount":5999,"currency":"usd","status":"succeeded","customer":"cus_RJk2Lm9","metadata":{"order_id":"ord_1043"}}}})");

// The ids seedTraffic hands back for navigation: the app, the JSON capture and its replay.
struct Traffic
{
    qint64 appId;
    qint64 captureId;
    qint64 replayId;
};

// Seeds the sample apps with a morning of traffic on "Stripe (prod)": plain
// captures forwarded fine, one whose forward found no server, a JSON capture
// with headers and response, and an edited replay of it that the server
// refused.
Traffic seedTraffic(SceneContext &ctx)
{
    // Uses the first two seeded apps, so at least two must be seeded. This function does not wait
    // for apps; mainWindowShowing does.
    const QList<WebhookApp> apps = ctx.seedSampleApps();
    const qint64 stripe = *apps.first().id;
    const qint64 github = *apps.at(1).id;

    // Returns a mutator that captures its arguments by value, so each lambda stays valid after
    // forwarded returns. Forward fields are set on the Payload before insertion, not written to
    // the database afterwards.
    const auto forwarded = [](const QString &type, qint64 status, const QString &response) {
        return [=](Payload &p) {
            p.headers = kHeaders;
            p.eventType = type;
            p.forwardStatus = status;
            p.forwardResponseBody = response;
        };
    };
    // The payloads are created 7200, 5400, 1800, 900, 240, 60 and 30 seconds ago, so they are
    // added oldest first.
    ctx.addPayload(stripe, QStringLiteral("POST"),
                   QStringLiteral(R"({"id":"evt_1","type":"customer.created","data":{"object":{"id":"cus_RJk2Lm9"}}})"),
                   7200, forwarded(QStringLiteral("customer.created"), 200, QStringLiteral(R"({"ok":true})")));
    ctx.addPayload(
        stripe, QStringLiteral("POST"),
        QStringLiteral(R"({"id":"evt_2","type":"customer.subscription.updated","data":{"object":{"id":"sub_1"}}})"),
        5400, forwarded(QStringLiteral("customer.subscription.updated"), 200, QStringLiteral(R"({"ok":true})")));
    // Status -1 with a connection error as the response records a forward that found no server.
    ctx.addPayload(
        stripe, QStringLiteral("POST"),
        QStringLiteral(R"({"id":"evt_3","type":"invoice.payment_failed","data":{"object":{"id":"in_1"}}})"), 1800,
        forwarded(QStringLiteral("invoice.payment_failed"), -1, QStringLiteral("Could not connect to the server.")));
    // GET with no body and a 404 forward; it uses its own headers, not kHeaders.
    ctx.addPayload(stripe, QStringLiteral("GET"), QString(), 900, [](Payload &p) {
        p.headers = QStringLiteral(R"({"User-Agent":"curl/8.4.0"})");
        p.forwardStatus = 404;
        p.forwardResponseBody = QStringLiteral("Not Found");
    });
    const Payload capture = ctx.addPayload(stripe, QStringLiteral("POST"), kSucceeded, 240, [](Payload &p) {
        p.headers = kHeaders;
        p.eventType = QStringLiteral("payment_intent.succeeded");
        p.forwardStatus = 200;
        p.forwardResponseBody = QStringLiteral(R"({"received":true})");
        p.forwardResponseHeaders = QStringLiteral(R"({"Content-Type":"application/json"})");
    });
    // parentId ties this payload to capture as its replay. The by-reference capture reads
    // capture.id.
    const Payload replay = ctx.addPayload(stripe, QStringLiteral("POST"), kReplayed, 60, [&](Payload &p) {
        p.headers = kHeaders;
        p.eventType = QStringLiteral("payment_intent.succeeded");
        p.parentId = capture.id;
        p.forwardStatus = 500;
        p.forwardResponseBody = QStringLiteral(R"({"error":"order ord_1043 not found"})");
    });
    ctx.addPayload(github, QStringLiteral("POST"), QStringLiteral(R"({"action":"opened","number":42})"), 30,
                   [](Payload &p) { p.eventType = QStringLiteral("pull_request"); });
    // Dereferences the optional ids, so it relies on addPayload returning payloads whose ids are
    // set.
    return {stripe, *capture.id, *replay.id};
}

// A typical laptop window.
constexpr QSize kWindowSize{1280, 800};

// Creates the main window, waits for apps, then navigates. The route is therefore set only after
// both the window and the apps exist.
QWidget *mainWindowShowing(SceneContext &ctx, qint64 appId, qint64 payloadId)
{
    auto *window = new ContentView(ctx.appState(), ctx.appState().viewServices(), nullptr);
    ctx.waitForApps();
    ctx.appState().navigate(AppRoute::payload(appId, payloadId));
    return window;
}

// Seeds apps but adds no payloads and navigates nowhere.
const SceneRegistration mainWindowEmpty{"main-window-empty", kWindowSize, [](SceneContext &ctx) -> QWidget * {
                                            ctx.seedSampleApps();
                                            return new ContentView(ctx.appState(), ctx.appState().viewServices(),
                                                                   nullptr);
                                        }};

// The JSON capture selected: request, headers, body and its forward.
const SceneRegistration mainWindow{"main-window", kWindowSize, [](SceneContext &ctx) -> QWidget * {
                                       const Traffic traffic = seedTraffic(ctx);
                                       return mainWindowShowing(ctx, traffic.appId, traffic.captureId);
                                   }};

// The edited replay selected, scrolled to its changes and refused forward.
const SceneRegistration mainWindowReplay{"main-window-replay", kWindowSize, [](SceneContext &ctx) -> QWidget * {
                                             const Traffic traffic = seedTraffic(ctx);
                                             QWidget *window = mainWindowShowing(ctx, traffic.appId, traffic.replayId);
                                             ctx.afterShown([window] {
                                                 // The cast holds because mainWindowShowing returns a
                                                 // ContentView.
                                                 auto *content = static_cast<ContentView *>(window);
                                                 // With no detail pane or no diff view, the shot is
                                                 // taken without scrolling.
                                                 if (PayloadDetailView *pane = content->detailPane()) {
                                                     SceneContext::settle(200);
                                                     if (DiffView *diff = pane->diffView())
                                                         pane->ensureWidgetVisible(diff, 0, 0);
                                                 }
                                             });
                                             return window;
                                         }};

// The smallest window, its sidebar dragged shut: the list shows the app's name.
const SceneRegistration mainWindowNarrow{
    "main-window-narrow",
    {ContentView::kMinimumWidth, ContentView::kMinimumHeight},
    [](SceneContext &ctx) -> QWidget * {
        const Traffic traffic = seedTraffic(ctx);
        QWidget *window = mainWindowShowing(ctx, traffic.appId, traffic.captureId);
        ctx.afterShown([window] {
            // handle(1) is the splitter handle between its first and second widgets; in Qt,
            // handle(0) is never shown.
            QSplitterHandle *handle = static_cast<ContentView *>(window)->splitter()->handle(1);
            const QPoint grip = handle->rect().center();
            QTest::mousePress(handle, Qt::LeftButton, {}, grip);
            // Dragging left by the sidebar's maximum width is at least as far as the sidebar can
            // extend, so the drag shuts it from any width. Press, move and release all use the
            // same offset.
            QTest::mouseMove(handle, grip - QPoint(ContentView::kSidebarWidth.maximum, 0));
            QTest::mouseRelease(handle, Qt::LeftButton, {}, grip - QPoint(ContentView::kSidebarWidth.maximum, 0));
        });
        return window;
    }};

// The sidebar folded away with the toolbar's toggle, which now offers to
// show it again.
const SceneRegistration mainWindowSidebarHidden{
    "main-window-sidebar-hidden", kWindowSize, [](SceneContext &ctx) -> QWidget * {
        const Traffic traffic = seedTraffic(ctx);
        QWidget *window = mainWindowShowing(ctx, traffic.appId, traffic.captureId);
        // trigger acts as a click on the toolbar toggle once the window is shown.
        ctx.afterShown([window] { static_cast<ContentView *>(window)->sidebarToggle()->trigger(); });
        return window;
    }};

// Text from senders with controls in it: a right-to-left override that would
// show "&amp;\u202Eevil" as "&amp;live", an isolate, an escape sequence and a
// 100,000-character event type. Every control shows as an escape.
const SceneRegistration mainWindowOutsideText{
    "main-window-outside-text", kWindowSize, [](SceneContext &ctx) -> QWidget * {
        // The name holds a right-to-left override U+202E closed by U+202C, and an isolate U+2066
        // closed by U+2069.
        const WebhookApp app = ctx.addApp(QStringLiteral("Shop \u202Eyrtne\u202C \u2066orders\u2069"),
                                          QStringLiteral("shop"), WebhookApp::AppType::incoming, 1);
        ctx.addPayload(*app.id, QStringLiteral("POST"), QStringLiteral(R"({"ok":true})"), 300,
                       [](Payload &p) { p.eventType = QStringLiteral("x").repeated(100000); });
        ctx.addPayload(*app.id, QStringLiteral("POST"), QStringLiteral(R"({"type":"order.paid"})"), 200,
                       [](Payload &p) { p.eventType = QStringLiteral("order.paid\u001B[2J"); });
        const Payload shown = ctx.addPayload(
            *app.id, QStringLiteral("PO\u0085ST"), QStringLiteral(R"({"type":"&amp;evil"})"), 60, [](Payload &p) {
                p.eventType = QStringLiteral("&amp;\u202Eevil");
                p.headers = QStringLiteral("{\"Content-Type\":\"application/json\","
                                           "\"X-Note\":\"abc\\u202Edef\\u200F\","
                                           "\"X-Terminal\":\"\\u001b[31mred\\u001b[0m\"}");
            });
        return mainWindowShowing(ctx, *app.id, *shown.id);
    }};

} // namespace

} // namespace velquist::screenshots
