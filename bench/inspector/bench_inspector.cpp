// SPDX-License-Identifier: MIT
// bench_inspector [payloads] [large bodies] [seconds]: seeds one app with
// ~1 KB payloads and 5 MiB bodies, shows its list (PayloadListView on the
// offscreen platform) and times, while 300 captures/s arrive for another app
// through the real local listener, opening the app, two searches typed key by
// key (timed from the last key) and clearing the search, each with the GUI
// thread's event-loop latency; then the latency while 500/s arrive for the
// shown app, and the process's CPU while 100/s arrive for another app.
// bench_inspector million [payloads] [seconds]: one app with 1,000,000 small
// payloads: opening it, scrolling to its middle and end, resident memory.
// Prints the figures; README.md says what they mean.

#include "capture/local_listener.h"
#include "common/gui_load.h"
#include "core/json_format.h"
#include "core/line_diff.h"
#include "models/inspector_view_model.h"
#include "shell/app_commands.h"
#include "shell/app_services.h"
#include "shell/app_state.h"
#include "shell/apps_observer.h"
#include "shell/cloud_sync.h"
#include "shell/payload_commands.h"
#include "storage/app_database.h"
#include "storage/payload_list_queries.h"
#include "storage/queries.h"
#include "storage/search_index.h"
#include "storage/sqlite.h"
#include "views/payloads/payload_list_view.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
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
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace velquist;
using Clock = std::chrono::steady_clock;

namespace {

using namespace gui_load;

// Adds user and system time from getrusage for the whole process, seconds plus microseconds.
// Callers subtract two readings and divide by the wall seconds in between, so 12 s of CPU over a
// 30 s case prints 0.40 cores.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Both lists have the same length, and no line of one equals any line of the other, because one
// side's keys start with "a" and the other's with "b". No shared line can shorten the work. The
// sizes double from 500 to 8000, so the printed times show how the cost grows. The suffix appears
// only when computeDiff returns its coarse result.
void diffFigures()
{
    std::printf("\nline diff (all lines different, so the whole table is filled):\n");
    for (int lines : {500, 1000, 2000, 4000, 8000}) {
        QStringList a;
        QStringList b;
        for (int i = 0; i < lines; ++i) {
            a << QStringLiteral("  \"a%1\" : %1,").arg(i);
            b << QStringLiteral("  \"b%1\" : %1,").arg(i);
        }
        QElapsedTimer timer;
        timer.start();
        const LineDiff diff = computeDiff(a, b);
        std::printf("  %5d x %5d lines: %7.1f ms%s\n", lines, lines, double(timer.nsecsElapsed()) / 1e6,
                    diff.isCoarse ? " (beyond the bound: coarse)" : "");
    }
}

// The list under test: the real view with its view model, as the main
// window builds it.
// The services and state, wired as the program wires them.
struct Program
{
    // Members are built in declaration order, not in the order of this list. So services exists
    // before cloudSync and observer take its database, relay account and socket manager. The
    // default-built state also exists before observer receives it by reference.
    explicit Program(std::unique_ptr<AppDatabase> database)
        : services(std::move(database), AppServices::Options{0}),
          cloudSync(services.database(), services.relayAccount(), services.webSocketManager()),
          observer(services.database(), services.relayAccount(), &cloudSync, state),
          commands(services.database(), services.relayAccount(), &cloudSync, &services.webSocketManager())
    {
        // The listener starts here, but main and millionCase read boundPort only after running the
        // event loop for 0.3 s. Sender then aims at that port.
        services.localListener().start();
    }
    AppServices services;
    CloudSync cloudSync;
    // A single state object is shared by reference with observer and with the view that ShownList
    // builds.
    AppState state;
    AppsObserver observer;
    AppCommands commands;
};

// commands and viewModel are declared before view, so both exist when the view's constructor
// receives them. changes is initialised before them.
struct ShownList
{
    explicit ShownList(Program &program)
        : commands(program.services.database()),
          viewModel(program.services.database()),
          view(program.state, viewModel, commands, program.commands)
    {
        // The fixed size and show() give the offscreen viewport a height, so indexAt in
        // screenLoaded has rows to find.
        view.resize(380, 800);
        view.show();
        // Each payloadsChanged signal adds one. The search cases take a copy of this count before
        // the last key and wait until it grows, so rows left over from the previous search are not
        // mistaken for the new result.
        QObject::connect(&viewModel, &InspectorViewModel::payloadsChanged, [this] { ++changes; });
    }
    int changes = 0; // values the view model has applied
    PayloadCommands commands;
    InspectorViewModel viewModel;
    PayloadListView view;

    // This counts the rows of the model the view shows, not the rows in the database.
    int rows() const { return view.listView()->model()->rowCount(); }
    bool complete() const { return viewModel.isPayloadListComplete(); }
    // The rows in the view's screen have their contents.
    bool screenLoaded() const
    {
        QListView *list = view.listView();
        // With no row at the top-left, the screen counts as loaded only when the list is empty. So
        // an app whose rows have not arrived yet never passes.
        const QModelIndex top = list->indexAt(QPoint(4, 4));
        if (!top.isValid())
            return rows() == 0;
        // The top row's height is used as the step for every row below it. A viewport about 760
        // pixels tall with 40-pixel rows checks y = 4, 44, … 724, which is 19 positions.
        const int height = list->visualRect(top).height();
        for (int y = 4; y < list->viewport()->height(); y += height) {
            const QModelIndex index = list->indexAt(QPoint(4, y));
            // A position below the last row gives an invalid index and is skipped, so a short list
            // passes once its rows are filled. A valid row fails while its UserRole + 1 data is
            // still unset.
            if (index.isValid() && !index.data(Qt::UserRole + 1).isValid())
                return false;
        }
        return true;
    }
    // The list's ids, in its order.
    QList<qint64> ids() const
    {
        // Every row's UserRole + 2 value is read as its id. The callers compare this list with
        // payloadListIds to check both the contents and the order.
        QList<qint64> all;
        QAbstractItemModel *model = view.listView()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            all.append(model->index(row, 0).data(Qt::UserRole + 2).toLongLong());
        return all;
    }
};

double msSince(const QElapsedTimer &timer)
{
    // Uses nanoseconds so the result keeps fractions of a millisecond.
    return double(timer.nsecsElapsed()) / 1e6;
}

// One case measured while `rate` captures a second arrive for another app:
// starts the captures and the probe, runs `action` (which returns once its
// figures are taken), keeps going until `seconds` have passed, prints the
// event loop's figures.
template<typename Action>
void whileCapturesArrive(const char *what, quint16 port, int rate, double seconds, Action action)
{
    LatencyProbe probe;
    // The sender lives until the function returns, so captures keep arriving during the action and
    // during the wait after it.
    Sender sender(port, "other", rate, seconds);
    probe.start();
    QElapsedTimer timer;
    timer.start();
    action();
    // The case is padded out to its full window. With 5 s and an action that took 1.8 s,
    // runFor(3.2) follows. An action that takes longer than the window skips the wait.
    const double rest = seconds - double(timer.elapsed()) / 1000;
    if (rest > 0)
        runFor(rest);
    // The probe is stopped only here, so its figures cover both the action and the idle time after
    // it.
    probe.stopAndPrint(what);
}

// Both apps are inserted with isListening set, and with "shown" and "other" as both name and slug.
// Sender addresses apps by those slugs. The ids that insertApp returns are stored back into the
// copies, which later code dereferences as *shown.id.
void seedApps(AppDatabase &db, WebhookApp &shown, WebhookApp &other)
{
    auto makeApp = [&](const QString &slug) {
        WebhookApp app;
        app.name = slug;
        app.slug = slug;
        app.baseRelayId = QStringLiteral("base");
        app.createdAt = QDateTime::currentDateTimeUtc();
        app.isListening = true;
        app.id = db.insertApp(app);
        return app;
    };
    shown = makeApp(QStringLiteral("shown"));
    other = makeApp(QStringLiteral("other"));
}

// 1,000,000 small payloads: the list's opening and the memory it takes.
int millionCase(int payloads, double seconds)
{
    // The directory is declared first, so it is destroyed after the list and the Program that use
    // the file inside it.
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/bench_inspector_XXXXXX"));
    auto database = std::make_unique<AppDatabase>(dir.filePath("velquist.sqlite"));
    WebhookApp shown;
    WebhookApp other;
    seedApps(*database, shown, other);
    QElapsedTimer seeding;
    seeding.start();
    const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-30);
    // Each write call takes at most 100,000 rows. So 1,000,000 payloads take ten calls, and
    // 250,000 take three (100,000 + 100,000 + 50,000).
    for (int done = 0; done < payloads;) {
        const int batch = std::min(100000, payloads - done);
        database->writer().write([&](Connection &c) {
            Payload p;
            p.appId = *shown.id;
            p.method = QStringLiteral("POST");
            p.headers = QStringLiteral(R"({"Content-Type":"application\/json"})");
            for (int i = done; i < done + batch; ++i) {
                p.body = QStringLiteral(R"({"id":"evt_%1","type":"ping"})").arg(i);
                p.eventType = QStringLiteral("ping");
                // Rows are 250 ms apart starting 30 days back. 1,000,000 rows span 250,000 s,
                // about 2.9 days, so every timestamp is in the past and in insertion order.
                p.receivedAt = base.addMSecs(qint64(i) * 250);
                queries::insertPayload(c, p);
            }
        });
        done += batch;
    }
    std::printf("seeded %d small payloads in %.1f s\n", payloads, double(seeding.elapsed()) / 1000);
    seeding.restart();
    // The index catches up on the rows already stored before live indexing starts, as main also
    // does.
    SearchIndexer::catchUp(database->writer());
    database->startSearchIndexing();
    std::printf("search index filled in %.1f s\n", double(seeding.elapsed()) / 1000);

    Program program(std::move(database));
    runFor(0.3);
    const quint16 port = program.services.localListener().boundPort();
    ShownList list(program);
    runFor(0.2);
    std::printf("resident before the list: %.0f MiB\n", residentMiB());

    double firstMs = 0;
    double allMs = 0;
    whileCapturesArrive("open the app (300 captures/s elsewhere):", port, 300, seconds, [&] {
        QElapsedTimer timer;
        timer.start();
        list.view.setApp(shown);
        // The first-screen time needs at least one row and every visible row's contents.
        runUntil([&] { return list.rows() > 0 && list.screenLoaded(); }, 120);
        firstMs = msSince(timer);
        // The list's full time needs both the complete flag and every seeded row listed. Captures
        // in this case go only to the "other" app.
        runUntil([&] { return list.complete() && list.rows() >= payloads; }, 120);
        allMs = msSince(timer);
    });
    std::printf("  first screen after %.0f ms, all %d rows listed after %.0f ms; resident %.0f MiB\n", firstMs,
                list.rows(), allMs, residentMiB());

    whileCapturesArrive("scroll to the middle and the end:", port, 300, std::min(seconds, 5.0), [&] {
        // With 1,000,000 rows this scrolls to rows 500,000 and 999,999. The wait ends once the
        // rows now on screen are filled.
        for (const int row : {payloads / 2, payloads - 1}) {
            QElapsedTimer timer;
            timer.start();
            list.view.listView()->scrollTo(list.view.listView()->model()->index(row, 0));
            runUntil([&] { return list.screenLoaded(); }, 30);
            std::printf("  row %d shown with its neighbours after %.0f ms\n", row, msSince(timer));
        }
    });
    // The expected order comes from the same query the list uses, with default options, read
    // through the program's own database.
    const QList<qint64> expected = program.services.database().writer().read(
        [&](Connection &c) { return queries::payloadListIds(c, *shown.id, {}); });
    std::printf("  the list holds the query's %lld rows in its order: %s\n", qlonglong(expected.size()),
                list.ids() == expected ? "yes" : "NO");
    std::printf("resident at the end: %.0f MiB\n", residentMiB());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // The variable must be set before QApplication is constructed, because the platform is chosen
    // then. This lets the benchmark run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // std::atoi and std::atof return 0 for text that is not a number, so a mistyped count runs
    // with zero payloads.
    if (argc > 1 && std::strcmp(argv[1], "million") == 0)
        return millionCase(argc > 2 ? std::atoi(argv[2]) : 1000000, argc > 3 ? std::atof(argv[3]) : 10);
    const int payloads = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int large = argc > 2 ? std::atoi(argv[2]) : 50;
    const double seconds = argc > 3 ? std::atof(argv[3]) : 30;

    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/bench_inspector_XXXXXX"));
    auto database = std::make_unique<AppDatabase>(dir.filePath("velquist.sqlite"));
    AppDatabase &db = *database;
    WebhookApp shown;
    WebhookApp other;
    seedApps(db, shown, other);

    QElapsedTimer seeding;
    seeding.start();
    // Rows are 500 ms apart from one day back. 100,000 rows span 50,000 s, about 14 hours, all in
    // the past.
    const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-1);
    db.writer().write([&](Connection &c) {
        Payload p;
        p.appId = *shown.id;
        p.method = QStringLiteral("POST");
        p.headers = QStringLiteral(R"({"Content-Type":"application\/json"})");
        for (int i = 0; i < payloads; ++i) {
            p.body = kilobyteBody(i);
            // Rows 0, 3, 6, … get "invoice.paid" and the rest get "charge.succeeded".
            p.eventType = i % 3 == 0 ? QStringLiteral("invoice.paid") : QStringLiteral("charge.succeeded");
            p.receivedAt = base.addMSecs(qint64(i) * 500);
            queries::insertPayload(c, p);
        }
        // The 5 MiB string is built once and reused for each large row. Each insert still stores a
        // 5 MiB body.
        QString big =
            QStringLiteral(R"({"blob":")") + QString(5 * 1024 * 1024, QLatin1Char('x')) + QStringLiteral("\"}");
        for (int i = 0; i < large; ++i) {
            p.body = big;
            // The large rows are 1,700 ms apart plus 3 ms. A small row's time is always a multiple
            // of 500, and 1700·i + 3 never is. For example, i = 5 gives 8,503 ms, between small
            // rows 17 (8,500) and 18 (9,000), so no large row ties with a small one.
            p.receivedAt = base.addMSecs(qint64(i) * 1700 + 3);
            queries::insertPayload(c, p);
        }
    });
    std::printf("seeded %d payloads of ~1 KB and %d of 5 MiB in %.1f s\n", payloads, large,
                double(seeding.elapsed()) / 1000);
    // As the program does, once its index has caught up with the history.
    seeding.restart();
    SearchIndexer::catchUp(db.writer());
    db.startSearchIndexing();
    std::printf("search index filled in %.1f s\n", double(seeding.elapsed()) / 1000);

    Program program(std::move(database));
    runFor(0.3);
    // The port is read after 0.3 s of event loop, which follows start() in Program's constructor.
    const quint16 port = program.services.localListener().boundPort();
    std::printf("listener on port %u; resident before the list: %.0f MiB\n", port, residentMiB());

    ShownList list(program);
    runFor(0.2);

    // The app's rows in the database, counted the way the list counts them.
    auto storedRows = [&](qint64 appId, const QString &search = QString()) {
        // An empty search counts all of the app's rows. A search term counts only the rows that
        // match it.
        return int(program.services.database()
                       .writer()
                       .read([&](Connection &c) {
                           return queries::payloadListIds(c, appId, {search, {}});
                       })
                       .size());
    };
    auto listRows = [&] { return list.rows(); };
    // Each GUI case runs captures for at most 5 s. The later capture cases use the full seconds
    // value.
    const double caseSeconds = std::min(seconds, 5.0);

    {
        double firstMs = 0;
        double allMs = 0;
        int firstRows = 0;
        whileCapturesArrive("open the app (300 captures/s elsewhere):", port, 300, caseSeconds, [&] {
            QElapsedTimer timer;
            timer.start();
            list.view.setApp(shown);
            runUntil([&] { return listRows() > 0 && list.screenLoaded(); }, 120);
            firstMs = msSince(timer);
            firstRows = listRows();
            // All rows means both seeded sets: the ~1 KB payloads plus the 5 MiB ones.
            runUntil([&] { return list.complete() && listRows() >= payloads + large; }, 120);
            allMs = msSince(timer);
        });
        std::printf("  first %d rows after %.0f ms, all %d rows after %.0f ms; resident %.0f MiB\n", firstRows, firstMs,
                    listRows(), allMs, residentMiB());
        const QList<qint64> expected = program.services.database().writer().read(
            [&](Connection &c) { return queries::payloadListIds(c, *shown.id, {}); });
        std::printf("  the list holds the query's rows in its order: %s\n", list.ids() == expected ? "yes" : "NO");
    }

    // A search typed key by key, 150 ms apart, timed from its last key.
    auto search = [&](const char *what, const QString &typed) {
        // The expected match count comes from the database before any key is typed, so the waits
        // below know where to stop.
        const int matching = storedRows(*shown.id, typed);
        double firstMs = 0;
        double allMs = 0;
        whileCapturesArrive(what, port, 300, caseSeconds, [&] {
            // Every prefix except the full text is typed 150 ms apart. "evt_4242" gives seven
            // settings, from "e" to "evt_424", about 1.05 s, before the timed last key.
            for (int i = 1; i < typed.size(); ++i) {
                list.view.searchField()->setText(typed.left(i));
                runFor(0.15);
            }
            QElapsedTimer timer;
            timer.start();
            const int before = list.changes;
            list.view.searchField()->setText(typed);
            // The first value of this search, not a row of the one before.
            runUntil([&] { return list.changes > before; }, 30);
            // For a term in 11 rows the wait is for 11 rows; for a term in every row it is for 200
            // before the screen counts.
            runUntil([&] { return listRows() >= std::min(200, matching) && list.screenLoaded(); }, 30);
            firstMs = msSince(timer);
            // The count must be exactly equal, because no captures reach the shown app in this
            // case, so its matching count stays fixed.
            runUntil([&] { return list.complete() && listRows() == matching; }, 30);
            allMs = msSince(timer);
        });
        std::printf("  first %d matches after %.0f ms, all %d of %d after %.0f ms (from the last key)\n",
                    std::min(200, matching), firstMs, listRows(), matching, allMs);
    };
    search("search, a term in 11 rows (\"evt_4242\"):", QStringLiteral("evt_4242"));
    search("search, a term in every row (\"lorem ip\"):", QStringLiteral("lorem ip"));
    {
        double firstMs = 0;
        double allMs = 0;
        whileCapturesArrive("clearing the search:", port, 300, caseSeconds, [&] {
            QElapsedTimer timer;
            timer.start();
            const int before = list.changes;
            // An empty string ends the search. The waits then expect a new value, 200 rows with a
            // loaded screen, and finally the full seeded count.
            list.view.searchField()->setText(QString());
            runUntil([&] { return list.changes > before; }, 30);
            runUntil([&] { return listRows() >= 200 && list.screenLoaded(); }, 30);
            firstMs = msSince(timer);
            runUntil([&] { return list.complete() && listRows() >= payloads + large; }, 30);
            allMs = msSince(timer);
        });
        std::printf("  first rows after %.0f ms, all %d after %.0f ms; resident %.0f MiB\n", firstMs, listRows(), allMs,
                    residentMiB());
    }

    // A single probe is shared by the last two cases; each case starts and stops it.
    LatencyProbe probe;
    {
        probe.start();
        const double cpu0 = cpuSeconds();
        int sent = 0;
        {
            // These captures go to the app on screen, so the list takes in new rows while the
            // event loop runs for the full seconds value.
            Sender sender(port, "shown", 500, seconds);
            runFor(seconds);
            probe.stopAndPrint("500 captures/s for the shown app:");
            std::printf("  CPU %.2f cores; resident %.0f MiB\n", (cpuSeconds() - cpu0) / seconds, residentMiB());
            runFor(0.5); // the last replies
            // The answered count is read inside the block, before the sender is destroyed. 15,000
            // answers over 30 s prints 500/s.
            sent = sender.ok();
        }
        std::printf("  %d captures answered 200 in %.0f s (%.0f/s)\n", sent, seconds, sent / seconds);
    }
    // The stored count is read after the sender is gone. The list then gets up to the runUntil
    // limit to reach it, and the printed delay is in milliseconds.
    const int expected = storedRows(*shown.id);
    QElapsedTimer settle;
    settle.start();
    runUntil([&] { return listRows() >= expected; }, 10);
    std::printf("  list ends with %d rows of %d stored (%.0f ms after the last capture)\n", listRows(), expected,
                double(settle.elapsed()));

    {
        // The capture window is capped at 10 s. The sender's block closes before the probe stops,
        // so no captures are in flight when the figures are taken.
        const double idle = std::min(seconds, 10.0);
        probe.start();
        const double cpu0 = cpuSeconds();
        {
            Sender sender(port, "other", 100, idle);
            runFor(idle);
        }
        probe.stopAndPrint("100 captures/s for another app:");
        std::printf("  CPU %.2f cores while the list shows its app (%d rows)\n", (cpuSeconds() - cpu0) / idle,
                    listRows());
    }
    std::printf("resident at the end: %.0f MiB\n", residentMiB());
    // The diff timings run last, after every capture case has ended, so they do not share the CPU
    // with captures.
    diffFigures();
    return 0;
}
