// SPDX-License-Identifier: MIT
// Single-row ingest transactions (app lookup by slug + payload insert, one
// write each) through AppDatabase's pool against the same statements on the
// bare SQLite C API, in the same run, on files with the same schema and
// settings. Rounds alternate between the two so that machine noise hits both.
//
//   bench_database [rows per round = 2500] [rounds = 20] [folder = $TMPDIR]

#include "common/bare_ingest.h"
#include "storage/app_database.h"
#include "storage/queries.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <vector>

using namespace velquist;

namespace {

// Both databases get one app with this slug, and both sides look it up on every row.
constexpr char kSlug[] = "bench-app";

// A typical webhook: ~300 bytes of JSON.
QByteArray sampleBody()
{
    // Padded with spaces up to 300 bytes; the printed body size is this function's actual length.
    QByteArray body = R"({"type":"invoice.paid","id":"evt_1NkZ2aLkdIwHu7ix","created":1700000000,)"
                      R"("data":{"object":{"id":"in_1NkZ2aLkdIwHu7ixQ","amount_due":4200,"currency":"usd",)"
                      R"("customer":"cus_OXYZ123","status":"paid","lines":[{"id":"il_1","amount":4200}]}},)"
                      R"("livemode":false,"pending_webhooks":1,"request":{"id":"req_abc","key":null}})";
    while (body.size() < 300)
        body.append(' ');
    return body;
}

// The same header JSON is stored on every row by both sides.
const QByteArray kHeaders = R"({"content-type":"application\/json","user-agent":"Stripe\/1.0"})";

// Must run on each database before any ingest, or every lookup fails and run throws.
void createApp(AppDatabase &database)
{
    WebhookApp app;
    app.name = QStringLiteral("Bench");
    app.slug = QString::fromLatin1(kSlug);
    app.baseRelayId = QStringLiteral("base");
    app.localUrl = QStringLiteral("http://127.0.0.1:3000/hook");
    app.createdAt = QDateTime::currentDateTimeUtc();
    database.insertApp(app);
}

// --- through the layer --------------------------------------------------------

class LayerIngest
{
public:
    // Keeps a reference to the writer pool, so the AppDatabase must outlive this object. The body
    // and headers are converted to QString once, so the timed rows leave that conversion out.
    explicit LayerIngest(AppDatabase &database)
        : m_pool(database.writer()), m_body(QString::fromUtf8(sampleBody())), m_headers(QString::fromUtf8(kHeaders))
    {
    }

    void run(int rows)
    {
        const QString slug = QString::fromLatin1(kSlug);
        for (int i = 0; i < rows; ++i) {
            // Each row is its own pool write. The lambda returns nullopt when no app matches or
            // the app has no id, and run turns that into an exception.
            const auto id = m_pool.write([&](Connection &db) -> std::optional<qint64> {
                const auto app = queries::appBySlug(db, slug);
                if (!app || !app->id)
                    return std::nullopt;
                Payload payload;
                payload.appId = *app->id;
                payload.method = QStringLiteral("POST");
                payload.headers = m_headers;
                payload.body = m_body;
                payload.eventType = QStringLiteral("invoice.paid");
                // The timestamp is taken per row, as the bare side's formatNow does.
                payload.receivedAt = QDateTime::currentDateTimeUtc();
                return queries::insertPayload(db, payload);
            });
            if (!id)
                throw std::runtime_error("layer: app not found");
        }
    }

private:
    DatabasePool &m_pool;
    QString m_body;
    QString m_headers;
};

// --- on the bare C API --------------------------------------------------------

class BareIngest
{
public:
    explicit BareIngest(const QString &path) : m_ingest(path), m_body(sampleBody()) {}

    void run(int rows)
    {
        const QByteArray slug(kSlug);
        const QByteArray eventType("invoice.paid");
        for (int i = 0; i < rows; ++i) {
            // Stored to a volatile so the returned id counts as used.
            volatile const sqlite3_int64 id = m_ingest.storeOne(slug, kHeaders, m_body, eventType);
            (void)id;
        }
    }

private:
    bench::BareIngest m_ingest;
    QByteArray m_body;
};

// Wall-clock and this thread's CPU seconds (user + system) of one run. CPU
// time leaves out the time other processes on a busy machine take from us.
struct Timing
{
    double wall = 0;
    double cpu = 0;
    Timing &operator+=(const Timing &other)
    {
        wall += other.wall;
        cpu += other.cpu;
        return *this;
    }
};

double threadCpuSeconds()
{
    timespec now{};
    // Counts CPU time of the calling thread only.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

template<typename Run>
Timing timed(Run &&run)
{
    QElapsedTimer timer;
    const double cpuStart = threadCpuSeconds();
    timer.start();
    run();
    return {double(timer.nsecsElapsed()) / 1e9, threadCpuSeconds() - cpuStart};
}

// Takes a copy and returns the upper middle for even counts, e.g. index 2 of 4. It needs a
// non-empty vector, which rounds > 0 ensures.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // atoi gives 0 for text that isn't a number, and the check below rejects it.
    const int rows = argc > 1 ? std::atoi(argv[1]) : 2500;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
    // QTemporaryDir fills in the XXXXXX and removes the folder and both databases when main
    // returns.
    QTemporaryDir scratch(argc > 3 ? QDir(QString::fromLocal8Bit(argv[3])).filePath(QStringLiteral("bench-XXXXXX"))
                                   : QDir::tempPath() + QStringLiteral("/bench-XXXXXX"));
    if (rows <= 0 || rounds <= 0 || !scratch.isValid()) {
        std::fprintf(stderr, "usage: bench_database [rows per round] [rounds] [folder]\n");
        return 2;
    }

    try {
        AppDatabase layerDatabase(scratch.filePath(QStringLiteral("layer/velquist.sqlite")));
        createApp(layerDatabase);
        // The bare side's file sits in a separate subfolder, so the two sides never share a
        // database.
        const QString barePath = scratch.filePath(QStringLiteral("bare/velquist.sqlite"));
        {
            // Same schema, made by the same migrations, then closed.
            AppDatabase schema(barePath);
            createApp(schema);
        }
        LayerIngest layer(layerDatabase);
        BareIngest bare(barePath);

        // Warm both files and caches.
        layer.run(rows / 5 + 1);
        bare.run(rows / 5 + 1);

        Timing layerTotal;
        Timing bareTotal;
        std::vector<double> wallRatios;
        std::vector<double> cpuRatios;
        for (int round = 0; round < rounds; ++round) {
            // Alternate which side goes first.
            Timing l;
            Timing b;
            // Even rounds time the layer first and odd rounds the bare API first.
            if (round % 2 == 0) {
                l = timed([&] { layer.run(rows); });
                b = timed([&] { bare.run(rows); });
            } else {
                b = timed([&] { bare.run(rows); });
                l = timed([&] { layer.run(rows); });
            }
            layerTotal += l;
            bareTotal += b;
            // Bare time over layer time equals layer rate over bare rate, e.g. 0.9 s bare against
            // 1.0 s layer gives 0.90, the layer at 90% of the bare throughput.
            wallRatios.push_back(b.wall / l.wall);
            cpuRatios.push_back(b.cpu / l.cpu);
        }
        // Only the timed rounds are counted, e.g. 2500 × 20 = 50000 rows; warm-up rows are left
        // out.
        const double total = double(rows) * rounds;
        const double layerRate = total / layerTotal.wall;
        const double bareRate = total / bareTotal.wall;
        std::printf(
            "single-row ingest transactions (slug lookup + payload insert, %lld-byte body), %d rounds x %d rows\n",
            static_cast<long long>(sampleBody().size()), rounds, rows);
        // Microseconds per transaction by wall clock are 1e6 / rate; CPU per transaction is total
        // CPU seconds over total rows.
        std::printf("  AppDatabase pool : %9.0f tx/s  (%.2f us/tx wall, %.2f us/tx CPU)\n", layerRate, 1e6 / layerRate,
                    1e6 * layerTotal.cpu / total);
        std::printf("  bare C API       : %9.0f tx/s  (%.2f us/tx wall, %.2f us/tx CPU)\n", bareRate, 1e6 / bareRate,
                    1e6 * bareTotal.cpu / total);
        // Medians of the rounds' ratios shrug off bursts of other load.
        std::printf("  ratio layer/bare : %.3f (median of rounds, wall clock; %.3f overall; %.3f by CPU time)"
                    "  target >= 0.90\n",
                    median(wallRatios), layerRate / bareRate, median(cpuRatios));
    } catch (const DatabaseError &error) {
        // Caught before std::exception so the database's own description is printed.
        std::fprintf(stderr, "database error: %s\n", qPrintable(error.description()));
        return 1;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "error: %s\n", error.what());
        return 1;
    }
    return 0;
}
