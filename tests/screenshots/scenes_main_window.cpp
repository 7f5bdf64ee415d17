// SPDX-License-Identifier: MIT
// The whole main window over a realistic database: several apps, JSON
// captures, a replay with a changed body, a failed forward.

#include "scene.h"

#include "shell/app_state.h"
#include "views/main_window/content_view.h"

namespace velquist::screenshots {

namespace {

const QString kHeaders = QStringLiteral(
    R"json({"Content-Type":"application/json; charset=utf-8","Stripe-Signature":"t=1734170000,v1=5257a869e7ecebeda32affa62cdca3fa51cad7e77a0e56ff536d0ce8e108d8bd","User-Agent":"Stripe/1.0 (+https://stripe.com/docs/webhooks)"})json");

const QString kSucceeded = QStringLiteral(
    R"({"id":"evt_3QVb2nLkdIwHu7ix0Xq1","object":"event","type":"payment_intent.succeeded","created":1734170000,"livemode":false,"data":{"object":{"id":"pi_3QVb2nLkdIwHu7ix","object":"payment_intent","amount":4999,"currency":"usd","status":"succeeded","customer":"cus_RJk2Lm9","metadata":{"order_id":"ord_1042"}}}})");

const QString kReplayed = QStringLiteral(
    R"({"id":"evt_3QVb2nLkdIwHu7ix0Xq1","object":"event","type":"payment_intent.succeeded","created":1734170000,"livemode":false,"data":{"object":{"id":"pi_3QVb2nLkdIwHu7ix","object":"payment_intent","amount":5999,"currency":"usd","status":"succeeded","customer":"cus_RJk2Lm9","metadata":{"order_id":"ord_1043"}}}})");

// Seeds the sample apps with traffic on "Stripe (prod)"; returns the app and
// the capture to select.
std::pair<qint64, qint64> seedTraffic(SceneContext &ctx)
{
    const QList<WebhookApp> apps = ctx.seedSampleApps();
    const qint64 stripe = *apps.first().id;
    const qint64 github = *apps.at(1).id;

    ctx.addPayload(stripe, QStringLiteral("POST"),
                   QStringLiteral(R"({"id":"evt_1","type":"customer.created","data":{"object":{"id":"cus_RJk2Lm9"}}})"),
                   3600, [](Payload &p) {
                       p.eventType = QStringLiteral("customer.created");
                       p.forwardStatus = 200;
                       p.forwardResponseBody = QStringLiteral(R"({"ok":true})");
                   });
    ctx.addPayload(stripe, QStringLiteral("POST"),
                   QStringLiteral(R"({"id":"evt_2","type":"invoice.payment_failed","data":{"object":{"id":"in_1"}}})"),
                   1800, [](Payload &p) {
                       p.eventType = QStringLiteral("invoice.payment_failed");
                       p.forwardStatus = -1;
                       p.forwardResponseBody = QStringLiteral("Could not connect to the server.");
                   });
    const Payload capture = ctx.addPayload(stripe, QStringLiteral("POST"), kSucceeded, 240, [](Payload &p) {
        p.headers = kHeaders;
        p.eventType = QStringLiteral("payment_intent.succeeded");
        p.forwardStatus = 200;
        p.forwardResponseBody = QStringLiteral(R"({"received":true})");
        p.forwardResponseHeaders = QStringLiteral(R"({"Content-Type":"application/json"})");
    });
    ctx.addPayload(stripe, QStringLiteral("POST"), kReplayed, 60, [&](Payload &p) {
        p.headers = kHeaders;
        p.eventType = QStringLiteral("payment_intent.succeeded");
        p.parentId = capture.id;
        p.forwardStatus = 500;
        p.forwardResponseBody = QStringLiteral(R"({"error":"order ord_1043 not found"})");
    });
    ctx.addPayload(github, QStringLiteral("POST"), QStringLiteral(R"({"action":"opened","number":42})"), 30,
                   [](Payload &p) { p.eventType = QStringLiteral("pull_request"); });
    return {stripe, *capture.id};
}

const SceneRegistration mainWindowEmpty{"main-window-empty", {1200, 760}, [](SceneContext &ctx) -> QWidget * {
                                            ctx.seedSampleApps();
                                            return new ContentView(ctx.appState(), nullptr);
                                        }};

const SceneRegistration mainWindow{"main-window", {1200, 760}, [](SceneContext &ctx) -> QWidget * {
                                       const auto [appId, payloadId] = seedTraffic(ctx);
                                       auto *window = new ContentView(ctx.appState(), nullptr);
                                       ctx.appState().navigate(AppRoute::payload(appId, payloadId));
                                       return window;
                                   }};

} // namespace

} // namespace velquist::screenshots
