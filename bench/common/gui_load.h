// SPDX-License-Identifier: MIT
#pragma once

// What the GUI benchmarks share: captures sent to the real listener at a
// steady rate, the event loop's lateness measured while they arrive, and the
// process's resident memory.

#include "common/sample_bodies.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QString>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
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

namespace gui_load {

using Clock = std::chrono::steady_clock;

inline double residentMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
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
inline void runUntil(Done done, double seconds)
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

inline void runFor(double seconds)
{
    runUntil([] { return false; }, seconds);
}

} // namespace gui_load
