// SPDX-License-Identifier: MIT
// Ingests per second into a temporary database, many in flight at once:
// forwarding off (store and announce only) and forwarding on to a local
// service that answers at once. Each capture road is measured the way the
// program runs it: ingests started on capture threads (the writes run in
// place) and on the GUI thread (the writes run on the pool's workers).
// A no-op notifier on the GUI thread is awaited for every payload.
//
//   bench_ingest [ingests without forwarding] [ingests with forwarding] [in flight per thread]

#include "capture/payload_ingester.h"
#include "storage/queries.h"
#include "support/local_http_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

using namespace velquist;

namespace {

// Measures ingests per second through PayloadIngester into a fresh database for each Scenario. run
// inserts one app, forwarding to a local HTTP service when the scenario enables it, starts
// `window` chain coroutines either on the GUI thread or on each of several QThreads, all drawing
// from one shared remaining counter, and spins the GUI event loop until done reaches the count. It
// then counts stored and forwarded rows and prints the rate, those counts, the notifier's calls
// and resident memory. main sets the service to answer 200 with a small JSON body and runs six
// scenarios in order, the four without forwarding first.
class NoOpNotifier : public PayloadNotificationHandling
{
public:
    // Atomic because notify may be called from whichever thread the ingester uses; the printed
    // value should equal the ingest count when notifying.
    std::atomic_int calls = 0;
    QCoro::Task<> notify(qint64, QString, qint64, std::optional<QString>, QString) override
    {
        ++calls;
        co_return;
    }
};

// The same header set is sent with every ingest.
const HeaderMap kHeaders{
    {"Host", "abc123.relay.example"},
    {"User-Agent", "Stripe/1.0 (+https://stripe.com/docs/webhooks)"},
    {"Content-Type", "application/json; charset=utf-8"},
    {"Accept", "*/*; q=0.5, application/xml"},
    {"Cache-Control", "no-cache"},
    {"Stripe-Signature", "t=1700000000,v1=5257a869e7ecebeda32affa62cdca3fa51cad7e77a0e56ff536d0ce8e108d8bd"},
    {"Content-Length", "331"}};

const QString kBody = QString::fromUtf8(
    R"j({"id":"evt_1NkZ2aLkdIwHu7ix","object":"event","type":"invoice.paid","created":1700000000,)j"
    R"j("data":{"object":{"id":"in_1NkZ2aLkdIwHu7ixQ","amount_due":4200,"currency":"usd",)j"
    R"j("customer":"cus_OXy3b8Wv8l4vQm","hosted_invoice_url":"https://invoice.stripe.com/i/acct_1/test",)j"
    R"j("lines":{"data":[{"amount":4200,"description":"1 × Pro (at $42.00 / month)"}]}}},"livemode":false})j");

// ru_maxrss is reported in KiB on Linux.
long peakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The second field of /proc/self/statm is resident pages; multiplied by the page size in KiB, e.g.
// 4 for 4096-byte pages. -1 when the file cannot be read or parsed.
long currentRssKiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

// Keeps ingesting until `remaining` runs out; `window` of these per thread
// keep that many ingests in flight.
QCoro::Task<> chain(PayloadIngester &ingester, QString slug, std::atomic_int &remaining, std::atomic_int &done)
{
    // fetch_sub returns the value before decrementing, so exactly `count` ingests start across all
    // chains: with 3 left, the draws 3, 2 and 1 proceed and any later draw stops its chain.
    while (remaining.fetch_sub(1) > 0) {
        co_await ingester.ingest(slug, QStringLiteral("POST"), kHeaders, kBody, QDateTime::currentDateTimeUtc());
        ++done;
    }
}

struct Scenario
{
    const char *name;
    bool forwarding;
    int captureThreads; // 0: started on the GUI thread
    int count;
    // Chains started per starting thread; with capture threads, the total in flight is window
    // times captureThreads.
    int window;
    // False leaves the ingester with no notifier at all.
    bool notify = true;
};

void run(const Scenario &scenario, testing::LocalHttpService &service)
{
    QTemporaryDir dir;
    AppDatabase database(dir.filePath(QStringLiteral("velquist.sqlite")));
    WebhookApp app;
    app.name = QStringLiteral("Bench");
    app.slug = QStringLiteral("bench-4f2a");
    app.baseRelayId = app.slug;
    app.localUrl = service.url(QStringLiteral("/webhook")).toString();
    app.isForwardingEnabled = scenario.forwarding;
    app.createdAt = QDateTime::currentDateTimeUtc();
    database.insertApp(app);

    HTTPForwarder forwarder;
    PayloadIngester ingester(database, forwarder);
    // Created even when not installed, so the printout reads 0 calls in that case.
    auto notifier = std::make_shared<NoOpNotifier>();
    if (scenario.notify)
        ingester.setNotifier(notifier);

    std::atomic_int remaining = scenario.count;
    std::atomic_int done = 0;
    std::vector<std::unique_ptr<QThread>> threads;
    std::vector<std::unique_ptr<QObject>> contexts;
    auto startChains = [&] {
        for (int i = 0; i < scenario.window; ++i)
            chain(ingester, app.slug, remaining, done);
    };

    QElapsedTimer timer;
    timer.start();
    if (scenario.captureThreads == 0) {
        startChains();
    } else {
        for (int t = 0; t < scenario.captureThreads; ++t) {
            threads.push_back(std::make_unique<QThread>());
            threads.back()->start();
            contexts.push_back(std::make_unique<QObject>());
            contexts.back()->moveToThread(threads.back().get());
            // Runs startChains in the target thread, because the context object was moved there,
            // so those ingests start on a capture thread.
            QMetaObject::invokeMethod(contexts.back().get(), startChains);
        }
    }
    // Spinning the GUI thread's events, at most 5 ms per call, lets work queued to it proceed; the
    // timer therefore stops only after the last ingest completes.
    while (done.load() < scenario.count)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double seconds = timer.nsecsElapsed() / 1e9;

    for (auto &thread : threads) {
        thread->quit();
        thread->wait();
    }
    contexts.clear(); // their threads have ended

    // count(forwardStatus) skips NULLs, so it counts only rows that got a forward result.
    const auto [rows, forwarded] = database.writer().read([](Connection &db) {
        Statement statement = db.statement("SELECT count(*), count(forwardStatus) FROM payload");
        statement.step();
        return std::pair(statement.int64(0), statement.int64(1));
    });
    // The rate divides ingests by wall seconds: 20,000 ingests in 2.5 s print 8000 /s.
    std::printf("%-44s %7d ingests  %8.0f /s  rows %lld forwarded %lld notified %d  rss %ld MiB (peak %ld MiB)\n",
                scenario.name, scenario.count, scenario.count / seconds, static_cast<long long>(rows),
                static_cast<long long>(forwarded), notifier->calls.load(), currentRssKiB() / 1024, peakRssKiB() / 1024);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Defaults: 20,000 ingests without forwarding, 5,000 with, 64 in flight per thread.
    const int storeCount = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int forwardCount = argc > 2 ? std::atoi(argv[2]) : 5000;
    const int window = argc > 3 ? std::atoi(argv[3]) : 64;
    testing::LocalHttpService service;
    service.setResponse(
        testing::CannedResponse::reply(200, R"({"received":true})").withHeader("Content-Type", "application/json"));

    std::printf("in flight: %d per starting thread; Qt opens at most 6 connections to one host\n", window);
    // Forwarding scenarios use the smaller count; the fourth one runs without a notifier.
    const Scenario scenarios[] = {
        {"forwarding off, GUI thread (pool workers)", false, 0, storeCount, window},
        {"forwarding off, 1 capture thread (in place)", false, 1, storeCount, window},
        {"forwarding off, 4 capture threads (in place)", false, 4, storeCount, window},
        {"forwarding off, 1 capture thread, no notifier", false, 1, storeCount, window, false},
        {"forwarding on, GUI thread (pool workers)", true, 0, forwardCount, window},
        {"forwarding on, 4 capture threads (in place)", true, 4, forwardCount, window},
    };
    for (const Scenario &scenario : scenarios)
        run(scenario, service);
    // One service serves every scenario, so this total covers all forwarding runs together.
    std::printf("service saw %d requests\n", service.requestCount());
    return 0;
}
