// SPDX-License-Identifier: MIT
// bench_inspector [payloads] [large bodies] [seconds]: seeds one app with
// ~1 KB payloads and 5 MiB bodies, shows its list (PayloadListView on the
// offscreen platform), then measures the GUI thread's event-loop latency
// while captures arrive through the real local listener at 500/s for that
// app, while a search is typed, and the process's CPU while 100/s arrive for
// another app. Prints the figures; README.md says what they mean.

#include "capture/local_listener.h"
#include "core/json_format.h"
#include "core/line_diff.h"
#include "models/inspector_view_model.h"
#include "shell/app_commands.h"
#include "shell/app_services.h"
#include "shell/app_state.h"
#include "shell/apps_observer.h"
#include "shell/cloud_sync.h"
#include "shell/payload_reads.h"
#include "shell/view_services.h"
#include "storage/app_database.h"
#include "storage/queries.h"
#include "storage/search_index.h"
#include "storage/sqlite.h"
#include "views/payloads/payload_list_view.h"

#include <QApplication>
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
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace velquist;
using Clock = std::chrono::steady_clock;

namespace {

double residentMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

QString kilobyteBody(int i)
{
    QString body = QStringLiteral(R"({"id":"evt_%1","type":"%2","data":{"object":{"amount":%3,"note":")")
                       .arg(i)
                       .arg(i % 3 == 0 ? "invoice.paid" : "charge.succeeded")
                       .arg(i * 7);
    while (body.size() < 1000)
        body += QStringLiteral("lorem ipsum ");
    return body + QStringLiteral("\"}}}");
}

// Sends `rate` POSTs per second to 127.0.0.1:port/slug for `seconds`, spread
// over a few keep-alive connections, each waiting for its replies (one
// connection alone can't reach 500/s: every reply waits for its row to be
// stored). Counts the 200s.
class Sender
{
public:
    Sender(quint16 port, std::string slug, int rate, double seconds, int connections = 4)
    {
        for (int i = 0; i < connections; ++i) {
            m_threads.emplace_back(
                [=, this] { run(port, slug, double(rate) / connections, seconds, i * 1'000'000LL / rate); });
        }
    }
    ~Sender()
    {
        for (std::thread &thread : m_threads)
            thread.join();
    }
    int ok() const { return m_ok; }

private:
    void run(quint16 port, const std::string &slug, double rate, double seconds, qint64 offsetUs)
    {
        int fd = -1;
        auto connectNow = [&] {
            if (fd >= 0)
                close(fd);
            fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            return ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        };
        connectNow();
        const std::string body = kilobyteBody(0).toStdString();
        const std::string request = "POST /" + slug
            + " HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
              "Content-Length: "
            + std::to_string(body.size()) + "\r\n\r\n" + body;
        const auto start = Clock::now() + std::chrono::microseconds(offsetUs);
        const auto total = int(rate * seconds);
        // One request and its reply; false when the connection was found
        // closed before the reply (the server closes idle keep-alive
        // connections), so the request can be sent again on a new one.
        auto exchange = [&]() -> bool {
            if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
                return false;
            // Read one reply: headers, then Content-Length bytes.
            std::string reply;
            char buffer[4096];
            size_t needed = std::string::npos;
            while (true) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    return false;
                reply.append(buffer, size_t(n));
                const size_t end = reply.find("\r\n\r\n");
                if (end != std::string::npos && needed == std::string::npos) {
                    const size_t at = reply.find("Content-Length: ");
                    const size_t length = at == std::string::npos ? 0 : std::stoul(reply.substr(at + 16));
                    needed = end + 4 + length;
                }
                if (needed != std::string::npos && reply.size() >= needed) {
                    if (reply.rfind("HTTP/1.1 200", 0) == 0)
                        ++m_ok;
                    if (reply.find("Connection: close") != std::string::npos)
                        connectNow();
                    return true;
                }
            }
        };
        for (int i = 0; i < total; ++i) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(qint64(i * 1'000'000LL / rate)));
            if (!exchange() && connectNow())
                exchange();
        }
        close(fd);
    }

    std::atomic_int m_ok{0};
    std::vector<std::thread> m_threads;
};

// Lateness of a 5 ms timer on the GUI thread.
class LatencyProbe : public QObject
{
public:
    LatencyProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const auto now = Clock::now();
            if (m_last != Clock::time_point())
                m_samples.push_back(std::chrono::duration<double, std::milli>(now - m_last).count() - 5.0);
            m_last = now;
        });
    }
    void start()
    {
        m_samples.clear();
        m_last = {};
        m_timer.start();
    }
    void stopAndPrint(const char *what)
    {
        m_timer.stop();
        std::sort(m_samples.begin(), m_samples.end());
        auto at = [&](double q) {
            return m_samples.empty() ? 0.0 : std::max(0.0, m_samples[size_t(q * (m_samples.size() - 1))]);
        };
        std::printf("%-44s event-loop latency p50 %6.1f ms  p99 %6.1f ms  max %7.1f ms  (%zu samples)\n", what, at(0.5),
                    at(0.99), m_samples.empty() ? 0.0 : m_samples.back(), m_samples.size());
    }

private:
    QTimer m_timer;
    Clock::time_point m_last;
    std::vector<double> m_samples;
};

// Runs the event loop (sleeping while idle) until `done` holds or the time is up.
template<typename Done>
void runUntil(Done done, double seconds)
{
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(2);
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || Clock::now() >= until)
            loop.quit();
    });
    poll.start();
    loop.exec();
}

void runFor(double seconds)
{
    runUntil([] { return false; }, seconds);
}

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

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int payloads = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int large = argc > 2 ? std::atoi(argv[2]) : 50;
    const double seconds = argc > 3 ? std::atof(argv[3]) : 30;

    QTemporaryDir dir;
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
    const WebhookApp other = makeApp(QStringLiteral("other"));

    QElapsedTimer seeding;
    seeding.start();
    const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-1);
    db.writer().write([&](Connection &c) {
        Payload p;
        p.appId = *shown.id;
        p.method = QStringLiteral("POST");
        p.headers = QStringLiteral(R"({"Content-Type":"application\/json"})");
        for (int i = 0; i < payloads; ++i) {
            p.body = kilobyteBody(i);
            p.eventType = i % 3 == 0 ? QStringLiteral("invoice.paid") : QStringLiteral("charge.succeeded");
            p.receivedAt = base.addMSecs(qint64(i) * 500);
            queries::insertPayload(c, p);
        }
        QString big =
            QStringLiteral(R"({"blob":")") + QString(5 * 1024 * 1024, QLatin1Char('x')) + QStringLiteral("\"}");
        for (int i = 0; i < large; ++i) {
            p.body = big;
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

    // Wired as the program wires it.
    AppServices services(std::move(database), AppServices::Options{0});
    CloudSync cloudSync(services.database(), services.relayAccount(), services.webSocketManager());
    AppState state;
    AppsObserver appsObserver(services.database(), services.relayAccount(), &cloudSync, state);
    AppCommands commands(services.database(), services.relayAccount(), &cloudSync, &services.webSocketManager());
    PayloadReads payloadReads(services.database());
    const ViewServices viewServices{commands, services.mcpManager(), payloadReads, services.database(),
                                    services.forwarder()};
    services.localListener().start();
    runFor(0.3);
    const quint16 port = services.localListener().boundPort();
    std::printf("listener on port %u; resident before the list: %.0f MiB\n", port, residentMiB());

    InspectorViewModel viewModel;
    PayloadListView view(state, viewServices, viewModel);
    view.resize(380, 800);
    view.show();
    runFor(0.2);

    // The app's rows in the database, counted the way the list counts them.
    auto storedRows = [&](qint64 appId) {
        return services.database().writer().read([appId](Connection &c) {
            Statement count = c.statement("SELECT count(*) FROM payload WHERE appId = ?");
            count.bindAll(appId);
            count.step();
            return int(count.int64(0));
        });
    };
    auto listRows = [&] { return view.listView()->model()->rowCount(); };

    QElapsedTimer shownTimer;
    shownTimer.start();
    view.setApp(shown);
    runUntil([&] { return listRows() > 0; }, 120);
    const double firstMs = double(shownTimer.nsecsElapsed()) / 1e6;
    const int firstRows = listRows();
    runUntil([&] { return listRows() >= payloads + large; }, 120);
    const double shownMs = double(shownTimer.nsecsElapsed()) / 1e6;
    std::printf("list shown after selecting the app: first %d rows after %.0f ms, all %d rows after %.0f ms; "
                "resident %.0f MiB\n",
                firstRows, firstMs, listRows(), shownMs, residentMiB());

    LatencyProbe probe;
    {
        probe.start();
        const double cpu0 = cpuSeconds();
        int sent = 0;
        {
            Sender sender(port, "shown", 500, seconds);
            runFor(seconds);
            probe.stopAndPrint("500 captures/s for the shown app:");
            std::printf("  CPU %.2f cores; resident %.0f MiB\n", (cpuSeconds() - cpu0) / seconds, residentMiB());
            runFor(0.5); // the last replies
            sent = sender.ok();
        }
        std::printf("  %d captures answered 200 in %.0f s (%.0f/s)\n", sent, seconds, sent / seconds);
    }
    const int expected = storedRows(*shown.id);
    QElapsedTimer settle;
    settle.start();
    runUntil([&] { return listRows() >= expected; }, 10);
    std::printf("  list ends with %d rows of %d stored (%.0f ms after the last capture)\n", listRows(), expected,
                double(settle.elapsed()));

    {
        // Counted before the probe runs: a read of every body, which would
        // hold up the event loop it measures.
        const auto matching = services.database().writer().read([&](Connection &c) {
            Statement count = c.statement("SELECT count(*) FROM payload WHERE appId = ? AND (body LIKE ? OR "
                                          "eventType LIKE ? OR method LIKE ?)");
            const QString pattern = QStringLiteral("%lorem ip%");
            count.bindAll(*shown.id, pattern, pattern, pattern);
            count.step();
            return int(count.int64(0));
        });
        probe.start();
        const QString typed = QStringLiteral("lorem ip");
        // Timed from the last key, as the user waits from it.
        QElapsedTimer searched;
        for (int i = 1; i <= typed.size(); ++i) {
            view.searchField()->setText(typed.left(i));
            if (i == typed.size())
                searched.start();
            else
                runFor(0.15);
        }
        runUntil([&] { return listRows() == matching; }, 10);
        std::printf("  the search shows %d of %d matching rows %.0f ms after the last key\n", listRows(), matching,
                    double(searched.elapsed()));
        view.searchField()->setText(QString());
        runFor(1.0);
        probe.stopAndPrint("typing a search (8 keys, 150 ms apart):");
        runUntil([&] { return listRows() >= expected; }, 20);
        std::printf("  search cleared: %d rows listed\n", listRows());
    }

    {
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
    diffFigures();
    return 0;
}
