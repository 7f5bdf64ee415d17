// SPDX-License-Identifier: MIT
// bench_detail [seconds per case]: seeds an app with the bodies that stall a
// detail pane (a 1 MiB one-line text, an 8 MiB JSON object, an array nested
// 100,000 deep, a string of 50,000 escapes, an edited replay of a
// 3,000-member object), shows the main window (offscreen) and selects each
// in turn while another app receives 300 captures/s through the real local
// listener. Prints, per case, how long until the pane shows the payload with
// its body, and the GUI event loop's latency p50/p99/max over the case.

#include "capture/local_listener.h"
#include "common/gui_load.h"
#include "shell/app_commands.h"
#include "shell/app_services.h"
#include "shell/app_state.h"
#include "shell/apps_observer.h"
#include "shell/cloud_sync.h"
#include "shell/view_services.h"
#include "storage/app_database.h"
#include "storage/queries.h"
#include "storage/sqlite.h"
#include "views/inspector/payload_detail_view.h"
#include "views/main_window/content_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace velquist;
using Clock = std::chrono::steady_clock;

namespace {

using namespace gui_load;

// Measures how the detail pane copes with bodies that are hard to show. main builds each body with
// the string builders here, stores it, times reading it back by id, then wires the program's
// services to an offscreen ContentView and selects each payload in turn while a gui_load Sender
// sends 300 captures per second to a second app through the local listener. For each case it
// prints the time until the pane shows the payload and until its body block is prepared, the
// LatencyProbe's event-loop figures and resident memory, and it clicks "Show all" whenever the
// pane offers that button.
QString oneLineText(qsizetype bytes)
{
    QString text = QStringLiteral("token=");
    const QString words = QStringLiteral("lorem ipsum dolor sit amet ");
    while (text.size() < bytes)
        text += words;
    return text.left(bytes);
}

// Whole members are appended until the size reaches `bytes`, so the result can exceed it by up to
// one member; e.g. member 0 is "member0":{"id":0,"name":"item 0","active":true,"score":0.5}.
QString largeJson(qsizetype bytes)
{
    QString json = QStringLiteral("{");
    for (int i = 0; json.size() < bytes; ++i)
        json += QStringLiteral(R"("member%1":{"id":%1,"name":"item %1","active":true,"score":%1.5},)").arg(i);
    // Drops the comma after the last member.
    json.chop(1);
    return json + QLatin1Char('}');
}

// depth 2 gives "[[]]": all openings first, then all closings.
QString nestedArray(int depth)
{
    return QString(depth, QLatin1Char('[')) + QString(depth, QLatin1Char(']'));
}

// Each repeat is the two characters backslash and n, one JSON escape, so 50,000 escapes are
// 100,000 characters inside the string.
QString escapedString(int escapes)
{
    return QStringLiteral(R"({"text":")") + QStringLiteral("\\n").repeated(escapes)
        + QStringLiteral(R"(","done":true})");
}

// Member i has the value i, except index `changed`, which gets -1; a `changed` of -1 alters
// nothing. objectOf(3, 1) gives {"key0":0,"key1":-1,"key2":2}.
QString objectOf(int members, int changed)
{
    QString json = QStringLiteral("{");
    for (int i = 0; i < members; ++i)
        json += QStringLiteral(R"("key%1":%2,)").arg(i).arg(i == changed ? -1 : i);
    json.chop(1);
    return json + QLatin1Char('}');
}

} // namespace

int main(int argc, char **argv)
{
    // Set before QApplication is constructed, which is when the platform plugin is chosen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5;

    QTemporaryDir dir;
    // Held by unique_ptr so it can later be moved into AppServices; `db` stays valid because only
    // ownership moves, not the object.
    auto database = std::make_unique<AppDatabase>(dir.filePath("velquist.sqlite"));
    AppDatabase &db = *database;
    auto makeApp = [&](const QString &slug) {
        WebhookApp app;
        app.name = slug;
        app.slug = slug;
        app.baseRelayId = QStringLiteral("base");
        app.createdAt = QDateTime::currentDateTimeUtc();
        app.id = db.insertApp(app);
        return app;
    };
    const WebhookApp shown = makeApp(QStringLiteral("shown"));
    makeApp(QStringLiteral("other"));
    const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-1);
    // Every payload shares the same receivedAt and belongs to the shown app.
    auto add = [&](const QString &body, std::optional<qint64> parent = {}) {
        Payload p;
        p.appId = *shown.id;
        p.method = QStringLiteral("POST");
        p.headers = QStringLiteral(R"({"Content-Type":"application\/json"})");
        p.body = body;
        p.receivedAt = base;
        p.parentId = parent;
        return db.insertPayload(p);
    };
    struct Case
    {
        const char *name;
        qint64 id;
    };
    std::vector<Case> cases;
    cases.push_back({"a 1 MiB one-line text", add(oneLineText(1024 * 1024))});
    cases.push_back({"an 8 MiB JSON object", add(largeJson(8 * 1024 * 1024))});
    cases.push_back({"an array nested 100,000 deep", add(nestedArray(100000))});
    cases.push_back({"a string of 50,000 escapes", add(escapedString(50000))});
    const qint64 original = add(objectOf(3000, -1));
    // The replay has the original as parent and differs from it only in member 1500.
    const qint64 edited = add(objectOf(3000, 1500), original);
    cases.push_back({"an edited replay of 3,000 members", edited});

    // Times a plain read of each row by id before any GUI exists.
    for (const Case &each : cases) {
        QElapsedTimer read;
        read.start();
        const std::optional<Payload> row = db.payload(each.id);
        std::printf("reading %s by id: %.1f ms (%lld characters)\n", each.name, double(read.nsecsElapsed()) / 1e6,
                    qlonglong(row ? row->body.size() : 0));
    }

    // The services and state, wired as the program wires them.
    AppServices services(std::move(database), AppServices::Options{0});
    CloudSync cloudSync(services.database(), services.relayAccount(), services.webSocketManager());
    AppState state;
    AppsObserver observer(services.database(), services.relayAccount(), &cloudSync, state);
    AppCommands commands(services.database(), services.relayAccount(), &cloudSync, &services.webSocketManager());
    services.localListener().start();
    // Gives the event loop 0.3 s before the listener's bound port is read.
    runFor(0.3);
    const quint16 port = services.localListener().boundPort();

    const ViewServices viewServices{commands, services.mcpManager(), services.payloadReads(), services.replayService(),
                                    services.database()};
    ContentView window(state, viewServices, {});
    window.resize(1400, 900);
    window.show();
    // Selecting the app and running 1 s lets the list load before the first case.
    state.setSelectedAppId(shown.id);
    runFor(1.0);

    LatencyProbe probe;
    // The pane shows the case's payload; then also its body, prepared.
    auto paneShows = [&](qint64 id) {
        PayloadDetailView *pane = window.detailPane();
        return pane && pane->isVisible() && pane->payload() && pane->payload()->id == id;
    };
    // Stricter than paneShows: the pane must also have prepared its body and built a body block.
    auto showing = [&](qint64 id) {
        return paneShows(id) && window.detailPane()->isPrepared() && window.detailPane()->bodyBlock();
    };
    for (const Case &each : cases) {
        // A new Sender per case, sending for one second longer than the case lasts; it is
        // destroyed at the end of each iteration.
        Sender sender(port, "other", 300, seconds + 1);
        runFor(0.5);
        probe.start();
        QElapsedTimer shownTimer;
        shownTimer.start();
        state.setSelectedPayloadId(each.id);
        // Each wait is bounded by `seconds`, so a body that never appears ends the wait instead of
        // hanging.
        runUntil([&] { return paneShows(each.id); }, seconds);
        const double paneMs = double(shownTimer.nsecsElapsed()) / 1e6;
        runUntil([&] { return showing(each.id); }, seconds);
        const double shownMs = double(shownTimer.nsecsElapsed()) / 1e6;
        // False when the second wait timed out; the printout then says NOT SHOWN.
        const bool shownAtAll = showing(each.id);
        if (each.id == edited) {
            // Its forward result arrives while it is shown.
            runFor(0.3);
            db.updateForwardResult(edited, 200, QStringLiteral("ok"), std::nullopt);
        }
        // Pads the case so the probe covers about `seconds` from the selection; std::max keeps the
        // wait at 0 when the waits already took longer.
        runFor(std::max(0.0, seconds - double(shownTimer.elapsed()) / 1000));
        char label[96];
        // snprintf truncates names that would not fit the 96-byte label.
        std::snprintf(label, sizeof label, "%s:", each.name);
        probe.stopAndPrint(label);
        std::printf("  pane shown %.0f ms after selecting, its body %s %.0f ms; resident %.0f MiB\n", paneMs,
                    shownAtAll ? "after" : "NOT SHOWN within", shownMs, residentMiB());
        // "Show all" on the one-line text.
        if (window.detailPane() && window.detailPane()->showAllBodyButton()) {
            probe.start();
            QElapsedTimer all;
            all.start();
            // The click runs synchronously, so this timer measures only the work done inside it;
            // the following second of event loop is covered by the probe.
            window.detailPane()->showAllBodyButton()->click();
            const double clickMs = double(all.nsecsElapsed()) / 1e6;
            runFor(1.0);
            probe.stopAndPrint("  then \"Show all\":");
            std::printf("  (%.0f ms in the click)\n", clickMs);
        }
    }
    std::printf("resident at the end: %.0f MiB\n", residentMiB());
    return 0;
}
