// SPDX-License-Identifier: MIT
#include "storage/record_mapping.h"

#include "core/stored_date.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <utility>

namespace velquist {

namespace {

// Reads the columns of one row by name and reports what can't be decoded.
// Decoders ask for columns in table order, so the next column is tried first.
class RowReader
{
public:
    // The column count is read once; find() relies on it for every lookup.
    explicit RowReader(const Statement &row) : m_row(row), m_count(row.columnCount()) {}

    int find(const char *column) const
    {
        // Fast path: when the wanted column is the one after the last match, it is found with one
        // comparison. For example, after find("id") returns 0, m_next is 1, and find("appId")
        // matches at once if it is column 1.
        if (m_next < m_count && std::strcmp(m_row.columnName(m_next), column) == 0)
            return m_next++;
        // Otherwise a full scan by exact, case-sensitive name; a miss returns -1 and leaves the
        // hint where it was.
        for (int i = 0; i < m_count; ++i) {
            if (std::strcmp(m_row.columnName(i), column) == 0) {
                m_next = i + 1;
                return i;
            }
        }
        return -1;
    }

    using Type = Statement::ColumnType;

    // The index and storage class of a required column.
    std::pair<int, Type> require(const char *column) const
    {
        const int index = find(column);
        if (index < 0)
            fail(column, QStringLiteral("missing column"));
        const Type type = m_row.columnType(index);
        if (type == Type::null)
            fail(column, QStringLiteral("NULL in a required column"));
        return {index, type};
    }

    // -1 when the column is missing or NULL.
    std::pair<int, Type> optional(const char *column) const
    {
        const int index = find(column);
        if (index < 0)
            return {-1, Type::null};
        const Type type = m_row.columnType(index);
        // A NULL value gives index -1, so callers treat NULL and a missing column alike.
        return {type == Type::null ? -1 : index, type};
    }

    QString text(const char *column) const { return m_row.text(require(column).first); }

    std::optional<QString> optionalText(const char *column) const
    {
        const int index = optional(column).first;
        return index < 0 ? std::nullopt : std::optional(m_row.text(index));
    }

    qint64 integer(const char *column) const
    {
        const auto [index, type] = require(column);
        return integerAt(column, index, type);
    }

    std::optional<qint64> optionalInteger(const char *column) const
    {
        const auto [index, type] = optional(column);
        return index < 0 ? std::nullopt : std::optional(integerAt(column, index, type));
    }

    bool boolean(const char *column) const
    {
        const auto [index, type] = require(column);
        // Integers and reals count as true when nonzero; text, blob or anything else throws
        // through fail(), which never returns, so no return is needed after the switch.
        switch (type) {
        case Type::integer:
            return m_row.int64(index) != 0;
        case Type::real:
            return m_row.real(index) != 0.0;
        default:
            fail(column, QStringLiteral("not a Boolean"));
        }
    }

    QDateTime date(const char *column) const
    {
        const auto [index, type] = require(column);
        if (type == Type::integer || type == Type::real) {
            // Numbers are taken as seconds since the epoch; an integer is widened to double first.
            const QDateTime date = type == Type::integer ? dateFromEpochSeconds(double(m_row.int64(index)))
                                                         : dateFromEpochSeconds(m_row.real(index));
            if (!date.isValid())
                fail(column, QStringLiteral("not a date: ") + m_row.text(index));
            return date;
        }
        // A text value goes to readStoredDate; none from it means no accepted form matched.
        std::optional<QDateTime> date = withShortText(index, [](QStringView text) { return readStoredDate(text); });
        if (!date)
            fail(column, QStringLiteral("not a date: \"") + m_row.text(index) + u'"');
        return *date;
    }

    template<typename Enum>
    Enum enumeration(const char *column, std::optional<Enum> (*fromText)(QStringView)) const
    {
        const int index = require(column).first;
        if (const std::optional<Enum> decoded = withShortText(index, fromText))
            return *decoded;
        fail(column, QStringLiteral("unknown value \"") + m_row.text(index) + u'"');
    }

private:
    // Hands short ASCII values (enumeration texts, dates) to `read` without
    // building a QString; anything else takes the general path.
    template<typename Read>
    auto withShortText(int index, Read read) const -> decltype(read(QStringView()))
    {
        // Values of up to 64 bytes that are all below 0x80 are widened byte by byte into a stack
        // buffer. For example, a 7-byte ASCII text becomes 7 char16_t. Copying bytes one to one is
        // right only for ASCII, since UTF-8 bytes of 0x80 or more belong to multi-byte sequences.
        const QByteArrayView stored = m_row.bytes(index);
        const auto *bytes = reinterpret_cast<const unsigned char *>(stored.data());
        const auto size = int(stored.size());
        char16_t wide[64];
        if (size <= int(std::size(wide))) {
            bool ascii = true;
            for (int i = 0; i < size && ascii; ++i) {
                ascii = bytes[i] < 0x80;
                wide[i] = bytes[i];
            }
            if (ascii)
                return read(QStringView(wide, size));
        }
        // Reached for long values or when the loop stopped at a non-ASCII byte; the text is
        // decoded in full here.
        return read(m_row.text(index));
    }

    qint64 integerAt(const char *column, int index, Type type) const
    {
        switch (type) {
        case Type::integer:
            return m_row.int64(index);
        case Type::real: {
            const double value = m_row.real(index);
            // A real is accepted only when it is whole and its magnitude is below 9.2e18, inside
            // qint64's range of about 9.22e18, so the cast can't overflow. For example, 3.0 gives
            // 3, while 3.5 throws.
            if (std::trunc(value) == value && std::abs(value) < 9.2e18)
                return qint64(value);
            break;
        }
        default:
            break;
        }
        fail(column, QStringLiteral("not an integer"));
    }

    [[noreturn]] void fail(const char *column, const QString &why) const
    {
        throw DatabaseError(DatabaseError::mismatch,
                            QStringLiteral("could not decode column %1: %2").arg(QLatin1String(column), why));
    }

    const Statement &m_row;
    const int m_count;
    // Mutable so that the const lookups can move the hint forward.
    mutable int m_next = 0;
};

} // namespace

WebhookApp decodeApp(const Statement &row)
{
    const RowReader r(row);
    WebhookApp app;
    // The id is optional, so a row selected without an id column, or with a NULL id, decodes with
    // none.
    app.id = r.optionalInteger("id");
    app.name = r.text("name");
    app.slug = r.text("slug");
    app.appType = r.enumeration("appType", &appTypeFromStoredText);
    app.relayId = r.optionalText("relayId");
    app.relayUrl = r.optionalText("relayUrl");
    app.baseRelayId = r.text("baseRelayId");
    app.localUrl = r.optionalText("localUrl");
    app.isListening = r.boolean("isListening");
    app.isForwardingEnabled = r.boolean("isForwardingEnabled");
    app.cloudStatus = r.enumeration("cloudStatus", &cloudStatusFromStoredText);
    app.createdAt = r.date("createdAt");
    return app;
}

std::optional<queries::CaptureTarget> decodeCaptureTarget(const Statement &row)
{
    const RowReader r(row);
    // An absent or NULL id means the SELECT matched no real app row, and none is returned before
    // any other column is read.
    const std::optional<qint64> id = r.optionalInteger("id");
    if (!id)
        return std::nullopt;
    queries::CaptureTarget target;
    target.appId = *id;
    target.name = r.text("name");
    target.isForwardingEnabled = r.boolean("isForwardingEnabled");
    target.localUrl = r.optionalText("localUrl");
    return target;
}

Payload decodePayload(const Statement &row)
{
    const RowReader r(row);
    Payload payload;
    payload.id = r.optionalInteger("id");
    payload.appId = r.integer("appId");
    payload.method = r.text("method");
    payload.headers = r.text("headers");
    // Body is required text, which is why the summary and head queries select '' for it instead of
    // leaving it out.
    payload.body = r.text("body");
    payload.eventType = r.optionalText("eventType");
    payload.receivedAt = r.date("receivedAt");
    payload.forwardStatus = r.optionalInteger("forwardStatus");
    payload.forwardResponseBody = r.optionalText("forwardResponseBody");
    payload.forwardResponseHeaders = r.optionalText("forwardResponseHeaders");
    payload.parentId = r.optionalInteger("parentId");
    return payload;
}

} // namespace velquist
