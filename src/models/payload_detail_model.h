// SPDX-License-Identifier: MIT
#pragma once

#include "shell/payload_reads.h"

#include <QObject>

#include <optional>

namespace velquist {

// What the detail pane shows for the selected payload: the row, the payload
// it replays and its replay family, read off the GUI thread when the
// selection moves, and again only when a commit touched one of those rows
// (or a replay of the shown payload was stored). A read that a newer one
// overtook is dropped. Lives on the GUI thread.
class PayloadDetailModel : public QObject
{
    Q_OBJECT

public:
    // Bodies longer than this (characters) are read after the rest of their
    // payload, which shows meanwhile.
    static constexpr qint64 kLargeBody = 256 * 1024;

    explicit PayloadDetailModel(PayloadReads &reads, QObject *parent = nullptr);
    ~PayloadDetailModel() override;

    // Follows AppState's selectedPayloadId.
    void setPayloadId(std::optional<qint64> id);
    std::optional<qint64> payloadId() const { return m_payloadId; }

    // The last read of the current id; empty while it is on its way, when no
    // row has the id or when the read failed. A large payload shows first
    // without its body (bodyLoaded false).
    const PayloadReads::Detail &detail() const { return m_detail; }
    const std::optional<Payload> &payload() const { return m_detail.payload; }
    // True once the read of the current id has come back.
    bool isLoaded() const { return m_loaded; }
    // Reads started so far (each selection and each relevant commit).
    int readCount() const { return m_readCount; }

    // A replay of `parentId` was stored: the family shown may have grown.
    void replayStored(qint64 parentId);

Q_SIGNALS:
    // detail() or isLoaded() changed.
    void detailChanged();

private:
    void rowsChanged(const QSet<qint64> &rows, bool allRows);
    bool shows(qint64 id) const;
    void reload();
    QCoro::Task<> load(qint64 id, quint64 generation);

    PayloadReads &m_reads;
    std::optional<qint64> m_payloadId;
    PayloadReads::Detail m_detail;
    bool m_loaded = false;
    quint64 m_generation = 0;
    int m_readCount = 0;
};

} // namespace velquist
