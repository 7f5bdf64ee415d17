// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace velquist {

// Dates are stored as fixed-width UTC text, "yyyy-MM-dd HH:mm:ss.SSS", which
// sorts in time order. Readers accept a wider set of forms; see readStoredDate.
QString formatStoredDate(const QDateTime &date);

// The same text as ASCII into `out` (no terminator), for binding. False when
// the date is invalid or outside the years 1 to 9999, which this form can't
// hold in fixed width.
inline constexpr int kStoredDateLength = 23;
bool formatStoredDate(const QDateTime &date, char (&out)[kStoredDateLength]);

// Narrower forms of date text than the stored ones, for dates that come from
// outside: RFC 3339 date-times.
struct DateTextRules
{
    // A date-time with seconds and a zone ("2024-05-01T12:00:00Z"): no date
    // alone, no time to the minute, no space for "T", no text without a zone.
    bool requireSecondsAndZone = false;
    // A fraction of the second is required (the relay's "received_at").
    bool requireFraction = false;
    // "t" and "z" as well as "T" and "Z", as RFC 3339 allows.
    bool allowLowerCase = false;
};

// The relay's "received_at": an internet date-time with a fraction.
inline constexpr DateTextRules kRelayReceivedAtRules{true, true, false};
// The MCP tools' date arguments: an internet date-time, fraction optional.
inline constexpr DateTextRules kInternetDateTimeRules{true, false, true};

// Reads a date text. Accepted by default (the stored forms): "yyyy-MM-dd",
// optionally followed by "T" or " " and "HH:mm", optionally ":ss", optionally
// "." and one or more digits (only the first three count, cut not rounded),
// and optionally a zone right after: "Z" or "+HH:MM"/"-HH:MM". Text without a
// zone is UTC. Anything else, including any trailing character (a line break
// too), gives no date. `rules` narrows or widens the forms as it says.
std::optional<QDateTime> readStoredDate(QStringView text, DateTextRules rules = {});

// Seconds since 1970 (INTEGER or REAL columns); invalid when not finite or
// outside the years 1 to 9999.
QDateTime dateFromEpochSeconds(double seconds);

} // namespace velquist
