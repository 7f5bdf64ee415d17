// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <optional>

namespace velquist {

// What the payload list shows of one payload, and what tells a changed row
// apart. Storage reads it (storage/payload_list_queries.h); the list's model
// and its rows show it.
struct PayloadSummary
{
    qint64 id = 0;
    qint64 appId = 0;
    QString method;
    std::optional<QString> eventType;
    QDateTime receivedAt;
    std::optional<qint64> forwardStatus;
    std::optional<qint64> parentId;
    // The first characters of the body, as the row shows them.
    QString bodyPreview;
    // Stands for the forward response, which the list doesn't show but
    // whose arrival changes the row.
    size_t responseDigest = 0;

    bool isReplay() const { return parentId.has_value(); }

    friend bool operator==(const PayloadSummary &, const PayloadSummary &) = default;
};

} // namespace velquist

// Its members move by memory copy, so long lists insert in the middle fast.
Q_DECLARE_TYPEINFO(velquist::PayloadSummary, Q_RELOCATABLE_TYPE);
