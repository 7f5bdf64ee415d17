// SPDX-License-Identifier: MIT
#pragma once

#include "core/records.h"

#include <QCoroTask>
#include <QObject>

#include <memory>
#include <optional>

namespace velquist {

class AppDatabase;
class ObservationHandle;

// Reads of single payloads for the windows, off the GUI thread, and one
// observation of table "payload" for all of them. Lives on the GUI thread.
class PayloadReads : public QObject
{
    Q_OBJECT

public:
    explicit PayloadReads(AppDatabase &database, QObject *parent = nullptr);
    ~PayloadReads() override;

    // The row as stored now; none when it is gone or the read failed (logged).
    QCoro::Task<std::optional<Payload>> payload(qint64 id);

Q_SIGNALS:
    // A write to table "payload" was committed.
    void payloadsCommitted();

private:
    AppDatabase &m_database;
    std::unique_ptr<ObservationHandle> m_commits;
};

} // namespace velquist
