// SPDX-License-Identifier: MIT
#include "models/payload_detail_model.h"

#include "shell/failures.h"

#include <QPointer>

namespace velquist {

PayloadDetailModel::PayloadDetailModel(PayloadReads &reads, QObject *parent) : QObject(parent), m_reads(reads)
{
    // Each commit's changed rows reach rowsChanged, which rereads only when a row shown here is
    // among them.
    connect(&m_reads, &PayloadReads::payloadRowsChanged, this, &PayloadDetailModel::rowsChanged);
}

PayloadDetailModel::~PayloadDetailModel() = default;

void PayloadDetailModel::setPayloadId(std::optional<qint64> id)
{
    // Reselecting the same id, or clearing an already empty selection, starts no read.
    if (id == m_payloadId)
        return;
    m_payloadId = id;
    // Taken before the clear, so deselecting emits detailChanged only if something was shown or
    // loaded.
    const bool hadContent = m_loaded || m_detail.payload;
    m_detail = {};
    m_loaded = false;
    if (!id) {
        // A load still suspended for the old id now sees a newer generation and drops its result.
        ++m_generation;
        if (hadContent)
            Q_EMIT detailChanged();
        return;
    }
    reload();
}

bool PayloadDetailModel::shows(qint64 id) const
{
    if (id == m_payloadId)
        return true;
    // The payload this one replays is shown too, so a commit to that row also triggers a reread.
    if (m_detail.payload && m_detail.payload->parentId == id)
        return true;
    for (const Payload &member : m_detail.replayChain) {
        if (member.id == id)
            return true;
    }
    return false;
}

void PayloadDetailModel::rowsChanged(const QSet<qint64> &rows, bool allRows)
{
    if (!m_payloadId)
        return;
    // With allRows the rows set is not consulted: every shown row may have changed.
    if (!allRows && std::none_of(rows.cbegin(), rows.cend(), [this](qint64 id) { return shows(id); }))
        return;
    reload();
}

void PayloadDetailModel::replayStored(qint64 parentId)
{
    if (m_payloadId && shows(parentId))
        reload();
}

void PayloadDetailModel::reload()
{
    ++m_readCount;
    // Callers check m_payloadId first. The pre-incremented generation marks this load as newest,
    // so every earlier load stops at its next generation check.
    load(*m_payloadId, ++m_generation);
}

QCoro::Task<> PayloadDetailModel::load(qint64 id, quint64 generation)
{
    // The model may be destroyed while the coroutine is suspended, so every use after a co_await
    // goes through the guarded pointer.
    QPointer<PayloadDetailModel> self(this);
    PayloadReads &reads = m_reads;
    // The quick read without the body runs only on a fresh selection; rereads of a shown payload
    // keep the old content until the full read replaces it.
    if (!m_loaded && !m_detail.payload) {
        // A large body takes a while to read: show the rest of the payload first.
        try {
            QCoro::Task<std::optional<PayloadReads::Detail>> looking = reads.firstLook(id, kLargeBody);
            std::optional<PayloadReads::Detail> head = co_await std::move(looking);
            if (head && self && generation == self->m_generation) {
                self->m_detail = std::move(*head);
                Q_EMIT self->detailChanged();
            }
        } catch (const std::exception &) {
            // The full read below says what there is.
            logDiscardedFailure(lcViews(), "reading a payload without its body", std::current_exception());
        }
        // Checked even when the first look failed or returned nothing, so a superseded load never
        // starts the full read.
        if (!self || generation != self->m_generation)
            co_return;
    }
    PayloadReads::Detail detail;
    try {
        QCoro::Task<PayloadReads::Detail> reading = reads.detail(id);
        detail = co_await std::move(reading);
    } catch (const std::exception &) {
        // A failed read shows as no payload.
        logDiscardedFailure(lcViews(), "reading the selected payload", std::current_exception());
        // A failed read still ends with m_loaded true and an empty detail.
        detail = {};
    }
    if (!self || generation != self->m_generation)
        co_return;
    // An identical reread emits nothing, so the view is not refreshed without reason.
    if (self->m_loaded && detail == self->m_detail)
        co_return;
    self->m_detail = std::move(detail);
    self->m_loaded = true;
    Q_EMIT self->detailChanged();
}

} // namespace velquist
