// SPDX-License-Identifier: MIT
#pragma once

#include "capture/listener/replies.h"

#include <QObject>

#include <mutex>
#include <span>
#include <vector>

namespace velquist::listener_detail {

class CaptureEngine;
class ConnectionWorker;

// Stores the requests handed to it on its own thread and tells each
// request's worker the reply. Everything that arrives while one write runs
// is stored together by the next one, so a commit serves many rows at busy
// times and a lone request pays for one commit at quiet ones. The ingester
// writes in place on a thread that isn't the GUI thread, so ingests must not
// run on the connection workers: a write waiting for the database would hold
// up their other connections.
class IngestRunner : public QObject
{
public:
    // Rows and request bytes stored in one transaction at most.
    static constexpr size_t kMaxBatchRows = 256;
    static constexpr qint64 kMaxBatchBytes = 16 * 1024 * 1024;

    explicit IngestRunner(CaptureEngine &engine) : m_engine(engine) {}

    // Any thread. `charged` is the byte budget the request holds until it
    // is stored; `worker` hears about it under `serial`.
    void submit(Capture capture, qint64 charged, bool overdraft, ConnectionWorker *worker, quint64 serial);

private:
    struct Job
    {
        Capture capture;
        qint64 charged;
        bool overdraft;
        ConnectionWorker *worker;
        quint64 serial;
    };

    void runQueued();
    void storeBatch(std::span<Job> jobs);

    CaptureEngine &m_engine;
    std::mutex m_queueMutex;
    std::vector<Job> m_queue;
};

} // namespace velquist::listener_detail
