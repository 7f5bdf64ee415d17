// SPDX-License-Identifier: MIT
#pragma once

#include "capture/listener/replies.h"

#include <QObject>

#include <mutex>
#include <vector>

namespace velquist::listener_detail {

class CaptureEngine;

// Starts the ingests handed to it on its own thread. The ingester writes in
// place on a thread that isn't the GUI thread, so ingests must not run on the
// connection workers: a write waiting for the database would hold up their
// replies.
class IngestRunner : public QObject
{
public:
    explicit IngestRunner(CaptureEngine &engine) : m_engine(engine) {}

    // Any thread. `charged` is the byte budget the request holds until it
    // is stored.
    void submit(Capture capture, qint64 charged, bool overdraft);

private:
    struct Job
    {
        Capture capture;
        qint64 charged;
        bool overdraft;
    };

    void runQueued();

    CaptureEngine &m_engine;
    std::mutex m_queueMutex;
    std::vector<Job> m_queue;
};

} // namespace velquist::listener_detail
