/*
 * Converts between QDateTime and the text form dates are stored in. formatStoredDate writes UTC as
 * "yyyy-MM-dd HH:mm:ss.zzz". readStoredDate accepts that form and close ISO variants: a 'T'
 * separator, optional seconds and fraction, and a Z or ±HH:MM suffix. It walks the text once with
 * a Scanner cursor, returns nullopt at the first mismatch, and folds any offset in so the result
 * is UTC. dateFromEpochSeconds builds a UTC date from fractional seconds.
 */
#include "storage/stored_date.h"



#include <cmath>

namespace velquist {

QString formatStoredDate(const QDateTime &date)
{
    // QDateTime's own formatter is locale-free for these patterns.
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

namespace {

class Scanner
{
public:
    explicit Scanner(QStringView text) : m_text(text) {}

    bool atEnd() const { return m_pos >= m_text.size(); }
    // Returns a null QChar at the end, so take() and isDigit() simply fail there instead of
    // reading past the text.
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

    // Precondition: isDigit() was true; this does no bounds or digit check itself.
    int takeDigit() { return m_text[m_pos++].unicode() - u'0'; }

private:
    QStringView m_text;
    qsizetype m_pos = 0;
};

} // namespace

std::optional<QDateTime> readStoredDate(QStringView text)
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
    const QDate date(*year, *month, *day);
    // QDate rejects impossible days, e.g. 2023-02-30.
    if (!date.isValid())
        return std::nullopt;

    int hour = 0, minute = 0, second = 0, millisecond = 0;
    int offsetSeconds = 0;
    // A bare date with nothing after it means midnight UTC.
    if (!in.atEnd()) {
        if (!in.take(u'T') && !in.take(u' '))
            return std::nullopt;
        const auto h = in.digits(2);
        if (!h || !in.take(u':'))
            return std::nullopt;
        const auto m = in.digits(2);
        if (!m)
            return std::nullopt;
        hour = *h;
        minute = *m;
        if (in.take(u':')) {
            const auto s = in.digits(2);
            if (!s)
                return std::nullopt;
            second = *s;
            if (in.take(u'.')) {
                if (!in.isDigit())
                    return std::nullopt;
                // Each digit is weighted 100, 10, 1, then 0, so the fraction is truncated to
                // milliseconds: ".5" gives 500, ".1234" gives 123.
                int scale = 100;
                while (in.isDigit()) {
                    const int digit = in.takeDigit();
                    millisecond += digit * scale;
                    scale /= 10;
                }
            }
        }
        if (in.take(u'Z')) {
            // UTC
        } else if (in.peek() == u'+' || in.peek() == u'-') {
            const int sign = in.take(u'+') ? 1 : (in.take(u'-'), -1);
            const auto oh = in.digits(2);
            if (!oh || !in.take(u':'))
                return std::nullopt;
            const auto om = in.digits(2);
            if (!om || *oh > 23 || *om > 59)
                return std::nullopt;
            offsetSeconds = sign * (*oh * 3600 + *om * 60);
        }
        if (!in.atEnd())
            return std::nullopt;
    }

    const QTime time(hour, minute, second, millisecond);
    // Hours, minutes and seconds are range-checked here, not in the scanner: 24:00 is rejected.
    if (!time.isValid())
        return std::nullopt;
    QDateTime result(date, time, Qt::UTC);
    // The offset is subtracted to reach UTC: "10:00+02:00" becomes 08:00Z.
    return result.addSecs(-offsetSeconds);
}

QDateTime dateFromEpochSeconds(double seconds)
{
    // floor rounds toward earlier times, so -0.0005 s gives -1 ms, not 0.
    const auto ms = static_cast<qint64>(std::floor(seconds * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

} // namespace velquist
