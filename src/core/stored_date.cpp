// SPDX-License-Identifier: MIT
#include "core/stored_date.h"

#include <cmath>

namespace velquist {

namespace {

// 0001-01-01 00:00:00.000 and 9999-12-31 23:59:59.999 UTC.
constexpr qint64 kFirstFormattedMSecs = -62135596800000;
// Both bounds are inclusive wherever they are checked. They also limit dateFromEpochSeconds, so
// every date it makes formats here with a four-digit year.
constexpr qint64 kLastFormattedMSecs = 253402300799999;

// Writes exactly `count` digits, zero-padded, from right to left; higher digits are dropped, so
// callers keep values within the width. For example, (7, 2) gives "07".
void putDigits(char *out, int value, int count)
{
    for (int i = count - 1; i >= 0; --i) {
        out[i] = char('0' + value % 10);
        value /= 10;
    }
}

} // namespace

bool formatStoredDate(const QDateTime &date, char (&out)[kStoredDateLength])
{
    if (!date.isValid())
        return false;
    const qint64 msecs = date.toMSecsSinceEpoch();
    // The range check keeps the year between 1 and 9999, so putDigits never gets a negative value
    // or a fifth digit.
    if (msecs < kFirstFormattedMSecs || msecs > kLastFormattedMSecs)
        return false;
    // Days since 1970 to a proleptic Gregorian date (H. Hinnant's
    // civil_from_days); within years 1..9999 it agrees with QDate.
    const qint64 dayMSecs = 86400000;
    qint64 days = msecs / dayMSecs;
    // Division truncates toward zero, so an instant before 1970 gets a negative remainder, which
    // is moved into the previous day: -1 ms becomes day -1 at 86399999 ms, that is 1969-12-31
    // 23:59:59.999.
    qint64 msOfDay = msecs % dayMSecs;
    if (msOfDay < 0) {
        msOfDay += dayMSecs;
        --days;
    }
    days += 719468;
    const qint64 era = (days >= 0 ? days : days - 146096) / 146097;
    const qint64 dayOfEra = days - era * 146097;
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 monthIndex = (5 * dayOfYear + 2) / 153;
    const int day = int(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    // Here month index 0 is March, so indices 10 and 11 are January and February; for those months
    // the next line adds a year.
    const int month = int(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    const int year = int(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));

    putDigits(out, year, 4);
    out[4] = '-';
    putDigits(out + 5, month, 2);
    out[7] = '-';
    putDigits(out + 8, day, 2);
    out[10] = ' ';
    // msOfDay is within [0, 86399999] here, so the hour runs 0 to 23.
    putDigits(out + 11, int(msOfDay / 3600000), 2);
    out[13] = ':';
    putDigits(out + 14, int(msOfDay / 60000 % 60), 2);
    out[16] = ':';
    putDigits(out + 17, int(msOfDay / 1000 % 60), 2);
    out[19] = '.';
    putDigits(out + 20, int(msOfDay % 1000), 3);
    return true;
}

QString formatStoredDate(const QDateTime &date)
{
    char text[kStoredDateLength];
    if (formatStoredDate(date, text))
        return QString::fromLatin1(text, kStoredDateLength);
    // Outside the fixed-width years; QDateTime's formatter is locale-free here.
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

namespace {

// A cursor over the text. peek() returns a null QChar at the end, so take() and isDigit() fail
// there instead of reading past the text.
class Scanner
{
public:
    explicit Scanner(QStringView text) : m_text(text) {}

    bool atEnd() const { return m_pos >= m_text.size(); }
    QChar peek() const { return atEnd() ? QChar() : m_text[m_pos]; }

    bool take(QChar c)
    {
        if (peek() != c)
            return false;
        ++m_pos;
        return true;
    }

    // Exactly `count` ASCII digits.
    std::optional<int> digits(int count)
    {
        // The position moves only after every digit has been read, so a failed read leaves the
        // cursor where it was.
        if (m_pos + count > m_text.size())
            return std::nullopt;
        int value = 0;
        for (int i = 0; i < count; ++i) {
            const char16_t c = m_text[m_pos + i].unicode();
            if (c < u'0' || c > u'9')
                return std::nullopt;
            value = value * 10 + (c - u'0');
        }
        m_pos += count;
        return value;
    }

    bool isDigit() const
    {
        const char16_t c = peek().unicode();
        return c >= u'0' && c <= u'9';
    }

    // This has no bounds check: callers call it only after isDigit() is true.
    int takeDigit() { return m_text[m_pos++].unicode() - u'0'; }

private:
    QStringView m_text;
    qsizetype m_pos = 0;
};

} // namespace

std::optional<QDateTime> readStoredDate(QStringView text, DateTextRules rules)
{
    Scanner in(text);
    const auto year = in.digits(4);
    if (!year || !in.take(u'-'))
        return std::nullopt;
    const auto month = in.digits(2);
    if (!month || !in.take(u'-'))
        return std::nullopt;
    const auto day = in.digits(2);
    if (!day)
        return std::nullopt;
    // QDate rejects impossible days, such as 2023-02-29 or month 13.
    const QDate date(*year, *month, *day);
    if (!date.isValid())
        return std::nullopt;

    int hour = 0, minute = 0, second = 0, millisecond = 0;
    int offsetSeconds = 0;
    if (rules.requireSecondsAndZone && in.atEnd())
        return std::nullopt;
    if (!in.atEnd()) {
        const bool separator =
            in.take(u'T') || (rules.allowLowerCase && in.take(u't')) || (!rules.requireSecondsAndZone && in.take(u' '));
        if (!separator)
            return std::nullopt;
        const auto h = in.digits(2);
        if (!h || !in.take(u':'))
            return std::nullopt;
        const auto m = in.digits(2);
        if (!m)
            return std::nullopt;
        hour = *h;
        minute = *m;
        // Under the strict rules, minutes must be followed by seconds; otherwise seconds are
        // optional.
        if (rules.requireSecondsAndZone && in.peek() != u':')
            return std::nullopt;
        if (in.take(u':')) {
            const auto s = in.digits(2);
            if (!s)
                return std::nullopt;
            second = *s;
            if (in.take(u'.')) {
                if (!in.isDigit())
                    return std::nullopt;
                // Successive digits weigh 100, 10, 1, then 0, so ".5" gives 500 ms and ".1239"
                // gives 123.
                int scale = 100;
                while (in.isDigit()) {
                    const int digit = in.takeDigit();
                    millisecond += digit * scale;
                    scale /= 10;
                }
            } else if (rules.requireFraction) {
                return std::nullopt;
            }
        }
        if (in.take(u'Z') || (rules.allowLowerCase && in.take(u'z'))) {
            // UTC
        } else if (in.peek() == u'+' || in.peek() == u'-') {
            // The comma expression consumes the '-' and gives -1.
            const int sign = in.take(u'+') ? 1 : (in.take(u'-'), -1);
            const auto oh = in.digits(2);
            if (!oh || !in.take(u':'))
                return std::nullopt;
            const auto om = in.digits(2);
            if (!om || *oh > 23 || *om > 59)
                return std::nullopt;
            // The offset is subtracted below, so 12:00+02:00 is 10:00 UTC.
            offsetSeconds = sign * (*oh * 3600 + *om * 60);
        } else if (rules.requireSecondsAndZone) {
            return std::nullopt;
        }
        if (!in.atEnd())
            return std::nullopt;
    }

    // Time ranges are checked only after parsing; a leap second of 60 is rejected.
    if (hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    // Straight to the instant: cheaper than building QDateTime from parts,
    // and every row read goes through here.
    constexpr qint64 kJulianDayOf1970 = 2440588;
    // For example, 1970-01-02T00:00:00Z is one Julian day after 1970, so it gives 86400000 ms.
    const qint64 msecs = (date.toJulianDay() - kJulianDayOf1970) * 86400000
        + ((hour * 60 + minute) * 60 + second - offsetSeconds) * qint64(1000) + millisecond;
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
}

QDateTime dateFromEpochSeconds(double seconds)
{
    // A hand-edited file may hold 1e300 or similar: no date, not overflow.
    // Instants outside the years 1 to 9999 have no stored or ISO form either,
    // so they are no date too.
    const double msecs = std::floor(seconds * 1000.0);
    // NaN and infinities fail the isfinite test, so the cast below only ever sees values in range.
    if (!std::isfinite(msecs) || msecs < double(kFirstFormattedMSecs) || msecs > double(kLastFormattedMSecs))
        return {};
    const auto ms = static_cast<qint64>(msecs);
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

} // namespace velquist
