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

// Reads a stored date text. Accepted: "yyyy-MM-dd", optionally followed by
// "T" or " " and "HH:mm", optionally ":ss", optionally "." and one or more
// digits (only the first three count, cut not rounded), and optionally a zone
// right after: "Z" or "+HH:MM"/"-HH:MM". Text without a zone is UTC. Anything
// else, including trailing characters, gives no date.
std::optional<QDateTime> readStoredDate(QStringView text);

// Seconds since 1970 (INTEGER or REAL columns); invalid when not finite or
// outside the years 1 to 9999.
QDateTime dateFromEpochSeconds(double seconds);

} // namespace velquist
