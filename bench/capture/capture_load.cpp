// SPDX-License-Identifier: MIT
// Load cases for the local capture listener that wrk can't make: idle
// connections held open, concurrent maximum-size uploads, one client's
// sequential large POSTs against a plain program that stores each body in
// SQLite, a burst at once, a local service that never answers, slow senders,
// and the reply latency of a fixed number of requests. See bench/README.md.
//
//   capture_load idle --port P --idle N [--requests M]
//   capture_load hold --port P --idle N   (holds N idle connections until killed)
//   capture_load uploads --port P [--concurrent 60] [--size BYTES]
//   capture_load large --port P --plain-database FILE [--count 10] [--size BYTES]
//   capture_load burst --port P [--requests 300] [--waves 1]
//   capture_load silent            (listens, never accepts; prints its port)
//   capture_load slow --port P [--concurrent 64] [--requests 20]
//                                  (slow senders held open while normal POSTs go)
//   capture_load latency --port P [--requests 20000] [--concurrent 64] [--slug S]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/bare_ingest.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    // Milliseconds as a double, so times shorter than 1 ms keep their fractions.
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sets the soft limit to the hard limit. If the hard limit is below `wanted`, it is raised as
// well; when the system refuses that, the code falls back to raising only the soft limit to the
// current hard limit.
void raiseDescriptorLimit(rlim_t wanted)
{
    rlimit limits{};
    getrlimit(RLIMIT_NOFILE, &limits);
    if (limits.rlim_max < wanted)
        limits.rlim_max = wanted; // works as root
    limits.rlim_cur = limits.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limits) != 0) {
        getrlimit(RLIMIT_NOFILE, &limits);
        limits.rlim_cur = limits.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limits);
    }
}

// A blocking connect to 127.0.0.1. It returns -1 and closes the socket on failure, so callers
// never hold a half-made descriptor.
int connectTo(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Loops over partial sends. MSG_NOSIGNAL makes a peer that has closed show up as a failed send
// instead of a SIGPIPE that would end the process.
bool sendAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// The status of the reply, 0 when none came within `timeoutMs` (-1: none).
int readStatus(int fd, int timeoutMs)
{
    // Collects the reply until the peer closes, an error occurs or the deadline passes. The call
    // therefore returns early only when the server closes the connection after replying.
    std::string reply;
    char chunk[512];
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The remaining time is clamped at 0, so once the deadline has passed, poll checks without
        // waiting and the loop ends on the next empty check.
        const int left = timeoutMs < 0
            ? -1
            : int(std::max<long>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0)
            break;
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        reply.append(chunk, size_t(n));
    }
    // "HTTP/1.1 200" is 12 characters, the least that can carry a status. Anything shorter or
    // different counts as no reply.
    if (reply.size() < 12 || reply.compare(0, 9, "HTTP/1.1 ") != 0)
        return 0;
    // atoi reads the digits after "HTTP/1.1 " and stops at the space, so "200 OK" gives 200.
    return std::atoi(reply.c_str() + 9);
}

std::string postHead(const std::string &slug, size_t bodySize)
{
    return "POST /" + slug
        + " HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
          "X-GitHub-Event: push\r\nContent-Length: "
        + std::to_string(bodySize) + "\r\n\r\n";
}

// A JSON body of exactly `size` bytes.
std::string jsonBody(size_t size)
{
    // The 9-byte prefix and 2-byte suffix frame the filler: a size of 300 gives 289 x's, for 9 +
    // 289 + 2 = 300 bytes. A size of 11 or less gets no filler and stays at 11 bytes.
    std::string body = "{\"data\":\"";
    body.append(size > body.size() + 2 ? size - body.size() - 2 : 0, 'x');
    body += "\"}";
    return body;
}

// One POST on a new connection; the time to its reply in ms, status out.
double post(int port, const std::string &slug, const std::string &body, int timeoutMs, int &status)
{
    // The time starts before connecting, so each latency includes the connect, the send and the
    // whole reply. A failed connect returns at once with status 0.
    const auto start = Clock::now();
    status = 0;
    const int fd = connectTo(port);
    if (fd < 0)
        return msSince(start);
    const std::string head = postHead(slug, body.size());
    if (sendAll(fd, head.data(), head.size()) && sendAll(fd, body.data(), body.size()))
        status = readStatus(fd, timeoutMs);
    close(fd);
    return msSince(start);
}

// Takes the vector by value, so sorting leaves the caller's order alone. The index is p times the
// count, capped at the last element: with 200 values, 0.99 picks index 198, and 1.0 picks the
// maximum.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

struct Options
{
    int port = 0;
    int idle = 1100;
    int requests = 50;
    int concurrent = 60;
    int count = 10;
    int waves = 1;
    // Default request size: 10 MiB.
    size_t size = 10 * 1024 * 1024;
    std::string slug = "bench";
    int timeoutMs = 5000;
    std::string plainDatabase;
};

int runIdle(const Options &options)
{
    // The 1024 on top leaves room for the request connections and other descriptors besides the
    // idle ones.
    raiseDescriptorLimit(rlim_t(options.idle) + 1024);
    std::vector<int> held;
    const auto opening = Clock::now();
    // Opening stops at the first failed connect, and idleOpened reports how many actually opened.
    for (int i = 0; i < options.idle; ++i) {
        const int fd = connectTo(options.port);
        if (fd < 0)
            break;
        held.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1)); // let the listener take them all
    const std::string body = jsonBody(300);
    std::vector<double> latencies;
    int answered = 0;
    for (int i = 0; i < options.requests; ++i) {
        int status = 0;
        const double ms = post(options.port, options.slug, body, options.timeoutMs, status);
        // Only replies with status 200 add a latency, so p50 and p99 describe answered requests
        // alone.
        if (status == 200) {
            ++answered;
            latencies.push_back(ms);
        }
    }
    // How many idle connections the listener closed meanwhile.
    int closed = 0;
    for (int fd : held) {
        // A zero-timeout poll that finds the socket readable, followed by a recv of 0 bytes or an
        // error, means the listener has closed it. A socket that has data waiting is not counted.
        pollfd p{fd, POLLIN, 0};
        char byte;
        if (poll(&p, 1, 0) > 0 && recv(fd, &byte, 1, MSG_DONTWAIT) <= 0)
            ++closed;
        close(fd);
    }
    std::printf("{\"idleOpened\":%zu,\"openSeconds\":%.2f,\"requests\":%d,\"answered\":%d,\"p50ms\":%.2f,"
                "\"p99ms\":%.2f,\"idleClosedByListener\":%d}\n",
                held.size(), msSince(opening) / 1000.0, options.requests, answered, percentile(latencies, 0.5),
                percentile(latencies, 0.99), closed);
    return 0;
}

// Opens `idle` connections that send nothing and holds them until killed.
int runHold(const Options &options)
{
    raiseDescriptorLimit(rlim_t(options.idle) + 64);
    int held = 0;
    // The descriptors are neither kept nor closed; they stay open until the process is killed,
    // which pause waits for.
    for (int i = 0; i < options.idle && connectTo(options.port) >= 0; ++i)
        ++held;
    std::printf("held %d\n", held);
    std::fflush(stdout);
    pause();
    return 0;
}

int runUploads(const Options &options)
{
    raiseDescriptorLimit(rlim_t(options.concurrent) + 1024);
    // The body is sized so that the head plus the body come to about --size bytes.
    const std::string body = jsonBody(options.size - postHead(options.slug, options.size).size());
    std::vector<std::thread> threads;
    std::vector<double> latencies(size_t(options.concurrent));
    std::vector<int> statuses(size_t(options.concurrent));
    const auto start = Clock::now();
    for (int i = 0; i < options.concurrent; ++i)
        threads.emplace_back(
            [&, i] { latencies[size_t(i)] = post(options.port, options.slug, body, 120000, statuses[size_t(i)]); });
    for (auto &thread : threads)
        thread.join();
    std::map<int, int> byStatus;
    // Status 0 collects the posts that got no reply, which are reported as noReply.
    for (int status : statuses)
        ++byStatus[status];
    std::printf("{\"uploads\":%d,\"requestBytes\":%zu,\"seconds\":%.2f,\"replies200\":%d,\"noReply\":%d,"
                "\"p50ms\":%.0f,\"maxms\":%.0f}\n",
                options.concurrent, options.size, msSince(start) / 1000.0, byStatus[200], byStatus[0],
                percentile(latencies, 0.5), percentile(latencies, 1.0));
    return 0;
}

// Reads each request's head and announced body into one reused buffer,
// inserts the body in one SQLite transaction (the app lookup and the insert,
// as the bare benchmark does) and answers like the listener: the plain way
// to acknowledge a stored request.
int startPlainReader(std::atomic<bool> &stop, std::thread &thread, const std::string &database, const std::string &slug)
{
    // Bound to port 0 on loopback, so the system picks a free port, which getsockname then reads
    // back.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(listener, reinterpret_cast<sockaddr *>(&address), length);
    listen(listener, 64);
    getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
    // The thread serves one connection at a time and checks the stop flag at least every 100 ms
    // through poll's timeout.
    thread = std::thread([listener, &stop, database, slug] {
        velquist::bench::BareIngest store(QString::fromStdString(database));
        const QByteArray slugBytes = QByteArray::fromStdString(slug);
        std::vector<char> buffer(11 * 1024 * 1024);
        static const char reply[] = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 21\r\n"
                                    "Connection: close\r\n\r\n{\"status\":\"received\"}";
        while (!stop.load()) {
            pollfd p{listener, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            size_t used = 0;
            long long expected = -1;
            for (;;) {
                // expected is the whole request size: the end of the head plus 4 plus
                // Content-Length. A head ending at byte 180 with Content-Length 1000 gives 184 +
                // 1000 = 1184.
                const ssize_t n = recv(fd, buffer.data() + used, std::min<size_t>(65536, buffer.size() - used), 0);
                if (n <= 0)
                    break;
                used += size_t(n);
                if (expected < 0) {
                    const std::string_view seen(buffer.data(), used);
                    const size_t end = seen.find("\r\n\r\n");
                    const size_t at = seen.find("Content-Length: ");
                    if (end != std::string_view::npos && at != std::string_view::npos)
                        expected = (long long)(end + 4) + std::atoll(buffer.data() + at + 16);
                }
                if (expected >= 0 && (long long)used >= expected)
                    break;
            }
            const std::string_view request(buffer.data(), used);
            const size_t bodyStart = request.find("\r\n\r\n") + 4;
            // fromRawData wraps the body without copying it, and the store happens before the
            // buffer is reused for the next request.
            store.storeOne(slugBytes, "{}",
                           QByteArray::fromRawData(buffer.data() + bodyStart, qsizetype(used - bodyStart)), "push");
            // The reply body {"status":"received"} is 21 bytes, matching its Content-Length.
            // sizeof minus one leaves out the string's terminating zero.
            sendAll(fd, reply, sizeof reply - 1);
            close(fd);
        }
        close(listener);
    });
    // listen has already run, so connections made before the thread polls wait in the backlog.
    return ntohs(address.sin_port);
}

int runLarge(const Options &options)
{
    std::atomic<bool> stop{false};
    std::thread reader;
    if (options.plainDatabase.empty()) {
        std::fprintf(stderr, "capture_load: large needs --plain-database\n");
        return 2;
    }
    // Started only after --plain-database is checked, so an early return never leaves a running
    // thread unjoined.
    const int plainPort = startPlainReader(stop, reader, options.plainDatabase, options.slug);
    const std::string body = jsonBody(options.size - postHead(options.slug, options.size).size());
    std::vector<double> listener, plain;
    int failures = 0;
    // Alternated, so both sides see the same machine.
    for (int i = 0; i < options.count; ++i) {
        int status = 0;
        const double ours = post(options.port, options.slug, body, 60000, status);
        failures += status != 200;
        listener.push_back(ours);
        plain.push_back(post(plainPort, options.slug, body, 60000, status));
        failures += status != 200;
    }
    // The reader sees the flag within one 100 ms poll, and join waits for it to close its socket.
    stop.store(true);
    reader.join();
    const double ours = percentile(listener, 0.5);
    const double theirs = percentile(plain, 0.5);
    // ratio is the listener's median over the plain median: 120 ms against 80 ms gives 1.50, and a
    // plain median of 0 gives 0.
    std::printf("{\"posts\":%d,\"requestBytes\":%zu,\"listenerMedianMs\":%.1f,\"listenerMaxMs\":%.1f,"
                "\"plainStoreMedianMs\":%.1f,\"ratio\":%.2f,\"failures\":%d}\n",
                options.count, options.size, ours, percentile(listener, 1.0), theirs, theirs > 0 ? ours / theirs : 0.0,
                failures);
    return 0;
}

// `waves` bursts of `requests` POSTs at once, one burst after the other.
int runBurst(const Options &options)
{
    // Every request in a wave holds a descriptor at once, hence requests plus 1024.
    raiseDescriptorLimit(rlim_t(options.requests) + 1024);
    const std::string body = jsonBody(300);
    const size_t total = size_t(options.requests) * size_t(options.waves);
    std::vector<double> latencies(total);
    std::vector<int> statuses(total);
    const auto start = Clock::now();
    for (int wave = 0; wave < options.waves; ++wave) {
        std::vector<std::thread> threads;
        std::atomic<bool> go{false};
        for (int i = 0; i < options.requests; ++i) {
            // Each result has its own slot, wave * requests + i: wave 2 of 300 requests, thread 5
            // lands at 605.
            const size_t at = size_t(wave) * size_t(options.requests) + size_t(i);
            threads.emplace_back([&, at] {
                // The threads spin until go is set, so all of a wave's connects start together.
                // The wave is joined before the next one begins.
                while (!go.load())
                    std::this_thread::yield();
                latencies[at] = post(options.port, options.slug, body, 60000, statuses[at]);
            });
        }
        go.store(true);
        for (auto &thread : threads)
            thread.join();
    }
    int under1s = 0, answered = 0;
    for (size_t i = 0; i < total; ++i) {
        answered += statuses[i] == 200;
        // under1s counts only answered requests that took less than 1000 ms.
        under1s += statuses[i] == 200 && latencies[i] < 1000;
    }
    std::printf("{\"requests\":%zu,\"waves\":%d,\"replies200\":%d,\"under1s\":%d,\"p50ms\":%.0f,\"maxms\":%.0f,"
                "\"seconds\":%.2f}\n",
                total, options.waves, answered, under1s, percentile(latencies, 0.5), percentile(latencies, 1.0),
                msSince(start) / 1000.0);
    return 0;
}

// `requests` POSTs in all from `concurrent` clients, each on a new
// connection, one after the other per client: the time from connecting to
// the whole reply, and the rate.
int runLatency(const Options &options)
{
    raiseDescriptorLimit(rlim_t(options.concurrent) + 1024);
    const std::string body = jsonBody(300);
    std::vector<double> latencies(size_t(options.requests));
    std::vector<int> statuses(size_t(options.requests));
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int i = 0; i < options.concurrent; ++i) {
        threads.emplace_back([&] {
            // next++ hands out each index once across all threads, and a thread stops when the
            // index reaches --requests. Every request therefore runs exactly once.
            for (int at = next++; at < options.requests; at = next++)
                latencies[size_t(at)] = post(options.port, options.slug, body, 60000, statuses[size_t(at)]);
        });
    }
    for (auto &thread : threads)
        thread.join();
    // perSecond divides all requests by the elapsed time, including those without a 200 reply.
    const double seconds = msSince(start) / 1000.0;
    std::map<int, int> byStatus;
    for (int status : statuses)
        ++byStatus[status];
    std::printf("{\"requests\":%d,\"concurrent\":%d,\"seconds\":%.2f,\"perSecond\":%.0f,\"p50ms\":%.2f,"
                "\"p99ms\":%.2f,\"maxms\":%.1f,\"replies200\":%d,\"replies404\":%d,\"noReply\":%d}\n",
                options.requests, options.concurrent, seconds, options.requests / seconds, percentile(latencies, 0.5),
                percentile(latencies, 0.99), percentile(latencies, 1.0), byStatus[200], byStatus[404], byStatus[0]);
    return 0;
}

// `concurrent` slow senders (each announces 10 MB, sends a few bytes of its
// body, then one byte every 20 s) held open while a normal client sends
// `requests` 1 KB POSTs one after another.
int runSlow(const Options &options)
{
    raiseDescriptorLimit(rlim_t(options.concurrent) + 1024);
    std::vector<int> slow;
    // The head announces 10000000 bytes, and only five are sent before the trickle starts.
    const std::string head = postHead(options.slug, 10 * 1000 * 1000);
    for (int i = 0; i < options.concurrent; ++i) {
        const int fd = connectTo(options.port);
        if (fd < 0)
            break;
        sendAll(fd, head.data(), head.size());
        sendAll(fd, "{\"a\":", 5);
        slow.push_back(fd);
    }
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        for (int tick = 1; !stop.load(); ++tick) {
            // Sleeping in 100 ms steps lets the thread notice stop quickly. Every 200th step, that
            // is every 20 s, one byte goes to each slow sender.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (tick % 200 == 0)
                for (int fd : slow)
                    sendAll(fd, "1", 1);
        }
    });
    const std::string body = jsonBody(1024);
    std::vector<double> latencies;
    int answered = 0;
    for (int i = 0; i < options.requests; ++i) {
        int status = 0;
        const double ms = post(options.port, options.slug, body, options.timeoutMs, status);
        // Unlike idle, every post adds its latency, including those that got no 200.
        answered += status == 200;
        latencies.push_back(ms);
    }
    // Which slow senders the listener has closed by now.
    int closed = 0;
    // Same closed check as in idle. The descriptors stay open until the trickle thread has joined,
    // so it never writes to a descriptor that has been closed.
    for (int fd : slow) {
        pollfd p{fd, POLLIN, 0};
        char byte;
        if (poll(&p, 1, 0) > 0 && recv(fd, &byte, 1, MSG_DONTWAIT) <= 0)
            ++closed;
    }
    stop.store(true);
    trickle.join();
    for (int fd : slow)
        close(fd);
    std::printf("{\"slowSenders\":%zu,\"requests\":%d,\"answered\":%d,\"p50ms\":%.2f,\"maxms\":%.1f,"
                "\"slowClosedByListener\":%d}\n",
                slow.size(), options.requests, answered, percentile(latencies, 0.5), percentile(latencies, 1.0),
                closed);
    return 0;
}

int runSilent()
{
    // The backlog of 4096 lets many handshakes complete with no accept, so clients connect and
    // then wait without a reply.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0 || listen(listener, 4096) != 0)
        return 1;
    getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
    // The port was chosen by the system, and it is printed and flushed for the driving script to
    // read.
    std::printf("silent port=%d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    pause(); // until killed: connections complete in the backlog and get nothing
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: capture_load idle|hold|uploads|large|burst|silent|slow|latency [--port P] [options]\n");
        return 2;
    }
    const std::string mode = argv[1];
    Options options;
    // Options are read in name-value pairs. A last name without a value is ignored.
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char *value = argv[i + 1];
        if (name == "--port")
            options.port = std::atoi(value);
        else if (name == "--idle")
            options.idle = std::atoi(value);
        else if (name == "--requests")
            options.requests = std::atoi(value);
        else if (name == "--concurrent")
            options.concurrent = std::atoi(value);
        else if (name == "--waves")
            options.waves = std::atoi(value);
        else if (name == "--count")
            options.count = std::atoi(value);
        else if (name == "--size")
            options.size = size_t(std::atoll(value));
        else if (name == "--slug")
            options.slug = value;
        else if (name == "--timeout-ms")
            options.timeoutMs = std::atoi(value);
        else if (name == "--plain-database")
            options.plainDatabase = value;
        else {
            std::fprintf(stderr, "capture_load: unknown option %s\n", name.c_str());
            return 2;
        }
    }
    // silent needs no port, so it runs before the port check.
    if (mode == "silent")
        return runSilent();
    // atoi returns 0 for a missing or non-numeric port, which this check rejects.
    if (options.port == 0) {
        std::fprintf(stderr, "capture_load: --port is required\n");
        return 2;
    }
    if (mode == "idle")
        return runIdle(options);
    if (mode == "hold")
        return runHold(options);
    if (mode == "uploads")
        return runUploads(options);
    if (mode == "large")
        return runLarge(options);
    if (mode == "burst")
        return runBurst(options);
    if (mode == "latency")
        return runLatency(options);
    if (mode == "slow")
        return runSlow(options);
    std::fprintf(stderr, "capture_load: unknown case %s\n", mode.c_str());
    return 2;
}
