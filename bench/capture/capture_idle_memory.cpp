// SPDX-License-Identifier: MIT
// What an idle connection costs the local capture listener in resident
// memory, and whether that memory goes back once the connections close.
//
//   capture_idle_memory [--connections 10000] [--body-bytes 100] [--settle-ms 1000]
//                       [--closed-wait-ms 5000] [--workers N]
//
// The listener (with its ingester and a database in a temporary folder) runs
// in this process; the clients run in a child forked before any thread
// exists, so the two sides' descriptors count against separate limits and
// the child's memory is not in the figures. Every client sends a header block
// that announces a 1000-byte body and then waits; then each sends
// --body-bytes of that body in a later write; then all close. After each step
// the listener's statistics say when every byte has been read, and the
// resident size (VmRSS) is read after --settle-ms. Prints one line of JSON:
// the base, the size per connection after the headers and after the body
// bytes, and what is still held --closed-wait-ms after the last close.

#include "capture/local_listener.h"
#include "capture/payload_ingester.h"
#include "storage/app_database.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace velquist;
using namespace std::chrono_literals;

namespace {

const QByteArray header = "POST /bench HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: capture_idle_memory\r\n"
                          "Content-Type: application/json\r\nContent-Length: 1000\r\n\r\n";

long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

void raiseDescriptorLimit()
{
    rlimit limits{};
    getrlimit(RLIMIT_NOFILE, &limits);
    limits.rlim_cur = limits.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limits);
}

// One byte each way tells the other side that a step is done.
char receiveStep(int fd)
{
    char step = 0;
    return ::read(fd, &step, 1) == 1 ? step : char(0);
}

void sendStep(int fd, char step)
{
    if (::write(fd, &step, 1) != 1)
        std::perror("step");
}

bool sendAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// The child: connects, sends the headers, the body bytes and closes, one step
// at a time as the parent asks.
int runClients(int fromParent, int toParent, int count, int bodyBytes)
{
    raiseDescriptorLimit();
    uint16_t port = 0;
    if (::read(fromParent, &port, sizeof port) != sizeof port)
        return 1;
    std::vector<int> clients;
    clients.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || !sendAll(fd, header.constData(), size_t(header.size()))) {
            std::fprintf(stderr, "client %d: %s\n", i, std::strerror(errno));
            return 1;
        }
        clients.push_back(fd);
    }
    sendStep(toParent, 'h');
    if (receiveStep(fromParent) != 'b')
        return 1;
    const std::string body(size_t(bodyBytes), 'x');
    for (int fd : clients) {
        if (!sendAll(fd, body.data(), body.size()))
            return 1;
    }
    sendStep(toParent, 'b');
    if (receiveStep(fromParent) != 'c')
        return 1;
    for (int fd : clients)
        ::close(fd);
    sendStep(toParent, 'c');
    return 0;
}

bool waitFor(const std::function<bool()> &done, std::chrono::seconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

int value(const QStringList &arguments, const QString &name, int fallback)
{
    const qsizetype at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments[at + 1].toInt() : fallback;
}

} // namespace

int main(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const int count = value(arguments, QStringLiteral("--connections"), 10000);
    const int bodyBytes = value(arguments, QStringLiteral("--body-bytes"), 100);
    const auto settle = std::chrono::milliseconds(value(arguments, QStringLiteral("--settle-ms"), 1000));
    const auto closedWait = std::chrono::milliseconds(value(arguments, QStringLiteral("--closed-wait-ms"), 5000));
    const int workers = value(arguments, QStringLiteral("--workers"), 0);

    int down[2];
    int up[2];
    if (::pipe(down) != 0 || ::pipe(up) != 0)
        return 1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(down[1]);
        ::close(up[0]);
        ::_exit(runClients(down[0], up[1], count, bodyBytes));
    }
    ::close(down[0]);
    ::close(up[1]);
    raiseDescriptorLimit();

    QCoreApplication application(argc, argv);
    // Every client is cut off mid-body at the end, which is worth a debug line each.
    QLoggingCategory::setFilterRules(QStringLiteral("velquist.*.debug=false"));
    QTemporaryDir folder;
    AppDatabase database(folder.filePath(QStringLiteral("velquist.sqlite")));
    WebhookApp app;
    app.name = app.slug = QStringLiteral("bench");
    app.baseRelayId = QStringLiteral("bench");
    app.createdAt = QDateTime::currentDateTimeUtc();
    database.insertApp(app);
    PayloadIngester ingester(database);
    LocalListener listener(ingester, 0);
    if (workers > 0)
        listener.setWorkerCount(workers);
    listener.start();
    if (!listener.isRunning())
        return 1;
    std::this_thread::sleep_for(settle);
    const long base = residentKiB();

    const uint16_t port = listener.boundPort();
    if (::write(down[1], &port, sizeof port) != sizeof port || receiveStep(up[0]) != 'h')
        return 1;
    const auto readAll = [&](qint64 bytes) {
        return waitFor([&] { return listener.statistics().peakBudgetBytes >= bytes; }, 120s);
    };
    if (!readAll(qint64(count) * header.size()))
        std::fprintf(stderr, "not every header block was read\n");
    std::this_thread::sleep_for(settle);
    const long withHeaders = residentKiB();
    const int openWithHeaders = listener.statistics().openConnections;

    sendStep(down[1], 'b');
    receiveStep(up[0]);
    if (!readAll(qint64(count) * (header.size() + bodyBytes)))
        std::fprintf(stderr, "not every body byte was read\n");
    std::this_thread::sleep_for(settle);
    const long withBody = residentKiB();

    sendStep(down[1], 'c');
    receiveStep(up[0]);
    if (!waitFor([&] { return listener.statistics().openConnections == 0; }, 120s))
        std::fprintf(stderr, "connections still open\n");
    std::this_thread::sleep_for(closedWait);
    const long closed = residentKiB();
    ::waitpid(child, nullptr, 0);

    const auto perConnection = [&](long kib) { return double(kib - base) * 1024.0 / double(count); };
    const QJsonObject summary{
        {"connections", count},
        {"openAfterHeaders", openWithHeaders},
        {"baseRssKiB", qint64(base)},
        {"headersRssKiB", qint64(withHeaders)},
        {"bytesPerConnectionWithHeaders", perConnection(withHeaders)},
        {"bodyRssKiB", qint64(withBody)},
        {"bytesPerConnectionWithBody", perConnection(withBody)},
        {"closedRssKiB", qint64(closed)},
        {"heldAfterCloseKiB", qint64(closed - base)},
        {"peakBudgetBytes", listener.statistics().peakBudgetBytes},
    };
    std::printf("%s\n", QJsonDocument(summary).toJson(QJsonDocument::Compact).constData());
    return 0;
}
