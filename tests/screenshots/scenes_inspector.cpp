// SPDX-License-Identifier: MIT
// The payload list and the payload detail pane.

#include "scene.h"

#include "models/inspector_view_model.h"
#include "shell/app_state.h"
#include "shell/payload_commands.h"
#include "storage/app_database.h"
#include "views/inspector/payload_detail_view.h"
#include "views/payloads/payload_list_view.h"
#include "views/replay/replay_view.h"

#include "core/json_format.h"

#include <QListView>
#include <QVBoxLayout>

namespace velquist::screenshots {

namespace {

// A Stripe-shaped event. Its amount_total, 12345678901234567890, exceeds the signed 64-bit maximum
// of 9223372036854775807. The object also holds an empty object, a null, a true, the float 4.5 and
// an array.
const QString kOrder = QStringLiteral(
    R"({"id":"evt_1Q2w3E","type":"checkout.session.completed","created":1733900000,"livemode":false,)"
    R"("data":{"object":{"amount_total":12345678901234567890,"currency":"eur","customer_email":"ada@example.com",)"
    R"("metadata":{},"paid":true,"discount":null,"items":[{"sku":"tea-001","qty":2,"price":4.5}]}}})");

// Seeds the sample apps, waits for them to load and returns the first one, so at least one app
// must be seeded.
WebhookApp stripe(SceneContext &ctx)
{
    const QList<WebhookApp> apps = ctx.seedSampleApps();
    ctx.waitForApps();
    return apps.first();
}

// Reloads the payload by id, so writes made after insertion, such as forwarded(), are visible.
// Both the optional id and the lookup result are dereferenced without checks.
Payload stored(SceneContext &ctx, const Payload &payload)
{
    return *ctx.database().payload(*payload.id);
}

// Writes the forward status, body and headers to the database only. The Payload value passed in
// keeps its old fields, which is why detail() reloads through stored().
void forwarded(SceneContext &ctx, const Payload &payload, qint64 status, const QString &body,
               const QString &headers = QStringLiteral(R"({"Content-Type":"application\/json","X-Request-Id":"r-81"})"))
{
    ctx.database().updateForwardResult(*payload.id, status, body, headers);
}

// Values longer than any column: a local URL with a 300-character path, a
// long event type, a huge header value and a body of one very long line.
const QString kLongPath = QStringLiteral("hooks/") + QStringLiteral("very-long-path-segment/").repeated(13);
const QString kLongEvent = QStringLiteral("com.example.billing.subscription.renewal.payment_intent.requires_action");
// 16 characters of prefix plus 12 copies of a 64-character value make 784 characters.
const QString kHugeHeader = QStringLiteral("t=1733900000,v1=")
    + QStringLiteral("5257a869e7ecebeda32affa62cdca3fa51cad7e77a0e56ff536d0ce8e108d8bd").repeated(12);
// 8 characters of prefix plus 60 copies of 20 characters make one line of 1208 characters.
const QString kOneLongLine = QStringLiteral("payload=") + QStringLiteral("abcdefghij0123456789").repeated(60);

// Adds one incoming app with a long name, forwarding turned on and a long local URL, then waits
// for apps before returning it.
WebhookApp longApp(SceneContext &ctx)
{
    const WebhookApp app =
        ctx.addApp(QStringLiteral("Long values: an app whose name runs past any column"), QStringLiteral("long-values"),
                   WebhookApp::AppType::incoming, 1, [](WebhookApp &a) {
                       // kLongPath is "hooks/" plus 13 copies of a 23-character segment, which
                       // makes 305 characters after the host.
                       a.localUrl = QStringLiteral("http://localhost:3000/") + kLongPath;
                       a.isForwardingEnabled = true;
                   });
    ctx.waitForApps();
    return app;
}

Payload longPayload(SceneContext &ctx, const WebhookApp &app, int secondsAgo)
{
    // The body is kOneLongLine, and kHugeHeader fills %1 as the Stripe-Signature value.
    return ctx.addPayload(*app.id, QStringLiteral("POST"), kOneLongLine, secondsAgo, [](Payload &p) {
        p.eventType = kLongEvent;
        p.headers = QStringLiteral(R"({"Content-Type":"text\/plain","Stripe-Signature":"%1","X-Trace":"a b c"})")
                        .arg(kHugeHeader);
    });
}

// Wraps a PayloadListView in a margin-free holder. The view model and the view are children of
// holder, and commands is deleted through the destroyed connection, so all three end with holder.
QWidget *listOf(SceneContext &ctx, const WebhookApp &app, bool focused = false, bool sidebarCollapsed = false)
{
    auto *holder = new QWidget;
    auto *viewModel = new InspectorViewModel(ctx.database(), holder);
    auto *commands = new PayloadCommands(ctx.database());
    QObject::connect(holder, &QObject::destroyed, [commands] { delete commands; });
    // The view takes the scene's list-level commands and the app state's own commands as separate
    // arguments.
    auto *view = new PayloadListView(ctx.appState(), *viewModel, *commands, ctx.appState().commands(), holder);
    view->setApp(app);
    view->setSidebarCollapsed(sidebarCollapsed);
    holder->setLayout(new QVBoxLayout);
    holder->layout()->setContentsMargins(0, 0, 0, 0);
    holder->layout()->addWidget(view);
    // Runs after the window is shown, which activateWindow needs. The first settle lets the list
    // lay out before focus moves, and MouseFocusReason makes the focus look like it came from a
    // click.
    ctx.afterShown([view, focused] {
        SceneContext::settle(200);
        // As after a click on a row: the list has the focus.
        if (focused) {
            view->window()->activateWindow();
            view->listView()->setFocus(Qt::MouseFocusReason);
            SceneContext::settle(50);
        }
    });
    return holder;
}

// Builds the detail pane from the stored copy of the payload, which includes any forward result
// written after insertion.
QWidget *detail(SceneContext &ctx, const WebhookApp &app, const Payload &payload)
{
    auto *view = new PayloadDetailView(ctx.appState(), ctx.appState().viewServices());
    view->setPayload(stored(ctx, payload), app);
    return view;
}

// Six payloads, created 600, 420, 300, 200, 60 and 10 seconds ago. They include a lowercase "get"
// with an empty body, a failed forward, a replay with a 500, and a PATCH that starts with an
// emoji.
const SceneRegistration payloadList{
    "payload_list", {350, 560}, [](SceneContext &ctx) -> QWidget * {
        const WebhookApp app = stripe(ctx);
        const qint64 id = *app.id;
        const Payload first = ctx.addPayload(id, QStringLiteral("POST"), kOrder, 600, [](Payload &p) {
            p.eventType = QStringLiteral("checkout.session.completed");
        });
        forwarded(ctx, first, 200, QStringLiteral(R"({"received":true})"));
        ctx.addPayload(id, QStringLiteral("get"), QString(), 420);
        // The body has a precomposed é followed by a combining acute accent, U+0301, so two marks
        // sit on one letter.
        const Payload failed = ctx.addPayload(id, QStringLiteral("PUT"), QStringLiteral("plain text \u00E9\u0301 body"),
                                              300, [](Payload &p) { p.eventType = QStringLiteral("invoice.updated"); });
        // Status -1 with "{}" headers records a forward that never reached a server.
        forwarded(ctx, failed, -1, QStringLiteral("Connection refused"), QStringLiteral("{}"));
        ctx.addPayload(id, QStringLiteral("DELETE"), QStringLiteral(R"({"id":"cus_9"})"), 200,
                       [](Payload &p) { p.eventType = QStringLiteral("customer.deleted"); });
        const Payload replay = ctx.addPayload(id, QStringLiteral("POST"), kOrder, 60, [&](Payload &p) {
            p.eventType = QStringLiteral("checkout.session.completed");
            // parentId links this payload to first as its replay. The by-reference capture reads
            // first.id.
            p.parentId = first.id;
        });
        forwarded(ctx, replay, 500, QStringLiteral("oops"));
        ctx.addPayload(id, QStringLiteral("PATCH"),
                       QStringLiteral("\U0001F600 emoji first, then a long line that goes on and on"
                                      " beyond the width of the column"),
                       10);

        // The list is shown focused, as if a row had been clicked.
        return listOf(ctx, app, true);
    }};

const SceneRegistration detailJson{
    "payload_detail_json", {560, 900}, [](SceneContext &ctx) -> QWidget * {
        const WebhookApp app = stripe(ctx);
        const Payload payload = ctx.addPayload(*app.id, QStringLiteral("POST"), kOrder, 30, [](Payload &p) {
            p.eventType = QStringLiteral("checkout.session.completed");
            // Three request headers, so the headers section has several rows.
            p.headers = QStringLiteral(R"({"Content-Type":"application\/json","Stripe-Signature":"t=1,v1=abc",)"
                                       R"("User-Agent":"Stripe\/1.0"})");
        });
        forwarded(ctx, payload, 200, QStringLiteral(R"({"received":true,"count":3})"));
        return detail(ctx, app, payload);
    }};

const SceneRegistration detailText{
    "payload_detail_text", {560, 560}, [](SceneContext &ctx) -> QWidget * {
        const WebhookApp app = stripe(ctx);
        // A form-urlencoded body containing a newline, with no forward result recorded.
        const Payload payload = ctx.addPayload(
            *app.id, QStringLiteral("POST"), QStringLiteral("name=Ada&count=3&active=true\nsecond line: 42 null"), 30,
            [](Payload &p) { p.headers = QStringLiteral(R"({"Content-Type":"application\/x-www-form-urlencoded"})"); });
        return detail(ctx, app, payload);
    }};

const SceneRegistration detailReplay{
    "payload_detail_replay", {560, 1100}, [](SceneContext &ctx) -> QWidget * {
        // Builds a chain: original, then edited with original as parent, then a third payload that
        // reuses original's body with edited as parent. The pane shows edited, which has both a
        // parent and a child.
        const WebhookApp app = stripe(ctx);
        const Payload original = ctx.addPayload(*app.id, QStringLiteral("POST"),
                                                QStringLiteral(R"({"type":"order.created","id":7,"total":4.5})"), 120,
                                                [](Payload &p) { p.eventType = QStringLiteral("order.created"); });
        forwarded(ctx, original, 200, QStringLiteral("ok"));
        // The note is "a note that runs on " repeated eight times, 160 characters.
        const Payload edited = ctx.addPayload(*app.id, QStringLiteral("POST"),
                                              QStringLiteral(R"({"type":"order.paid","id":7,"total":4.5,"note":"%1"})")
                                                  .arg(QStringLiteral("a note that runs on ").repeated(8)),
                                              60, [&](Payload &p) {
                                                  p.eventType = QStringLiteral("order.paid");
                                                  p.parentId = original.id;
                                              });
        forwarded(ctx, edited, 201, QStringLiteral(R"({"queued":true})"));
        ctx.addPayload(*app.id, QStringLiteral("POST"), original.body, 10, [&](Payload &p) { p.parentId = edited.id; });
        return detail(ctx, app, edited);
    }};

const SceneRegistration detailFailed{
    "payload_detail_failed", {560, 760}, [](SceneContext &ctx) -> QWidget * {
        const WebhookApp app = stripe(ctx);
        // DELETE with an empty body whose forward failed with status -1.
        const Payload payload = ctx.addPayload(*app.id, QStringLiteral("DELETE"), QString(), 30);
        forwarded(ctx, payload, -1, QStringLiteral("Could not connect to the server."), QStringLiteral("{}"));
        return detail(ctx, app, payload);
    }};

// The list column at its minimum width, with long values.
const SceneRegistration payloadListNarrow{"payload_list_narrow", {280, 420}, [](SceneContext &ctx) -> QWidget * {
                                              // The long-values app with a 404 forward, an empty
                                              // OPTIONS payload and a DELETE child of the first.
                                              // The list is unfocused and the sidebar collapsed.
                                              const WebhookApp app = longApp(ctx);
                                              const Payload first = longPayload(ctx, app, 300);
                                              forwarded(ctx, first, 404, QStringLiteral("not found"));
                                              ctx.addPayload(*app.id, QStringLiteral("OPTIONS"), QString(), 120);
                                              ctx.addPayload(*app.id, QStringLiteral("DELETE"),
                                                             QStringLiteral(R"({"id":"cus_9"})"), 60, [&](Payload &p) {
                                                                 p.parentId = first.id;
                                                                 p.eventType = QStringLiteral("customer.deleted");
                                                             });
                                              return listOf(ctx, app, false, true);
                                          }};

// An app whose listening is paused and whose forwarding is off.
const SceneRegistration payloadListPaused{"payload_list_paused", {350, 300}, [](SceneContext &ctx) -> QWidget * {
                                              const QList<WebhookApp> apps = ctx.seedSampleApps();
                                              ctx.waitForApps();
                                              // Uses the last seeded app.
                                              const WebhookApp app = apps.last();
                                              ctx.addPayload(
                                                  *app.id, QStringLiteral("POST"), QStringLiteral(R"({"order":1})"), 30,
                                                  [](Payload &p) { p.eventType = QStringLiteral("orders/create"); });
                                              return listOf(ctx, app);
                                          }};

const SceneRegistration payloadListEmpty{"payload_list_empty", {350, 300}, [](SceneContext &ctx) -> QWidget * {
                                             const QList<WebhookApp> apps = ctx.seedSampleApps();
                                             ctx.waitForApps();
                                             // The third seeded app gets no payloads here, so its
                                             // list is empty. At least three apps must be seeded.
                                             return listOf(ctx, apps.at(2));
                                         }};

const SceneRegistration detailLong{
    "payload_detail_long", {420, 1000}, [](SceneContext &ctx) -> QWidget * {
        const WebhookApp app = longApp(ctx);
        const Payload payload = longPayload(ctx, app, 30);
        // The response body is kOneLongLine, and Set-Cookie gets the first 300 characters of
        // kHugeHeader.
        forwarded(ctx, payload, 200, kOneLongLine,
                  QStringLiteral(R"({"Set-Cookie":"%1","Server":"dev"})").arg(kHugeHeader.left(300)));
        return detail(ctx, app, payload);
    }};

const SceneRegistration replaySheet{
    "replay_sheet", {0, 0}, [](SceneContext &ctx) -> QWidget * {
        const WebhookApp app = stripe(ctx);
        const Payload payload = ctx.addPayload(*app.id, QStringLiteral("POST"), kOrder, 30, [](Payload &p) {
            p.eventType = QStringLiteral("checkout.session.completed");
        });
        // ReplayView gets the payload as addPayload returned it, not reloaded, together with its
        // body pretty-printed as JSON.
        return new ReplayView(ctx.appState().replayService(), payload, app, prettyPrintedJSON(payload.body));
    }};

const SceneRegistration replaySheetLong{"replay_sheet_long", {0, 0}, [](SceneContext &ctx) -> QWidget * {
                                            const WebhookApp app = longApp(ctx);
                                            const Payload payload = longPayload(ctx, app, 30);
                                            // Here the body is kOneLongLine, which is not JSON.
                                            return new ReplayView(ctx.appState().replayService(), payload, app,
                                                                  prettyPrintedJSON(payload.body));
                                        }};

// A body and a response longer than their previews: the "Show all" buttons.
const SceneRegistration detailPreview{
    "payload_detail_preview", {560, 760}, [](SceneContext &ctx) -> QWidget * {
        const WebhookApp app = stripe(ctx);
        QStringList items;
        // For i = 3 the item is {"sku":"tea-3","qty":3}, since both %1 take the same argument. The
        // 120 items are joined by commas inside brackets.
        for (int i = 0; i < 120; ++i)
            items << QStringLiteral(R"({"sku":"tea-%1","qty":%1})").arg(i);
        const Payload payload = ctx.addPayload(*app.id, QStringLiteral("POST"),
                                               QStringLiteral("[%1]").arg(items.join(QLatin1Char(','))), 30);
        forwarded(ctx, payload, 422, QStringLiteral(R"({"errors":["qty","sku","price","currency","total"]})"));
        // Unlike detail(), this passes a third constructor argument, 12.
        auto *view = new PayloadDetailView(ctx.appState(), ctx.appState().viewServices(), 12);
        view->setPayload(stored(ctx, payload), app);
        return view;
    }};

} // namespace

} // namespace velquist::screenshots
