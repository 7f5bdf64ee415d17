#include "storage/record_mapping.h"

#include "storage/stored_date.h"

#include <sqlite3.h>

#include <cmath>

namespace velquist {

namespace {

// Reads the columns of one row by name and reports what can't be decoded.
class RowReader
{
public:
    explicit RowReader(const Statement &row) : m_row(row) {}

    int require(const char *column) const
    {
        const int index = m_row.columnIndex(column);
        if (index < 0)
            fail(column, "missing column");
        if (m_row.isNull(index))
            fail(column, "NULL in a required column");
        return index;
    }

    int optionalIndex(const char *column) const
    {
        const int index = m_row.columnIndex(column);
        return index >= 0 && !m_row.isNull(index) ? index : -1;
    }

    QString text(const char *column) const { return m_row.text(require(column)); }

    std::optional<QString> optionalText(const char *column) const
    {
        const int index = optionalIndex(column);
        return index < 0 ? std::nullopt : std::optional(m_row.text(index));
    }

    qint64 integer(const char *column) const { return integerAt(column, require(column)); }

    std::optional<qint64> optionalInteger(const char *column) const
    {
        const int index = optionalIndex(column);
        return index < 0 ? std::nullopt : std::optional(integerAt(column, index));
    }

    bool boolean(const char *column) const
    {
        const int index = require(column);
        switch (m_row.columnType(index)) {
        case SQLITE_INTEGER:
            return m_row.int64(index) != 0;
        case SQLITE_FLOAT:
            return m_row.real(index) != 0.0;
        default:
            fail(column, "not a Boolean");
        }
    }

    QDateTime date(const char *column) const
    {
        const int index = require(column);
        switch (m_row.columnType(index)) {
        case SQLITE_INTEGER:
            return dateFromEpochSeconds(double(m_row.int64(index)));
        case SQLITE_FLOAT:
            return dateFromEpochSeconds(m_row.real(index));
        default:
            if (auto date = readStoredDate(m_row.text(index)))
                return *date;
            fail(column, "not a date: \"" + m_row.text(index) + '"');
        }
    }

    template<typename Enum>
    Enum enumeration(const char *column, std::optional<Enum> (*fromText)(QStringView)) const
    {
        const QString value = text(column);
        if (auto decoded = fromText(value))
            return *decoded;
        fail(column, "unknown value \"" + value + '"');
    }

private:
    qint64 integerAt(const char *column, int index) const
    {
        switch (m_row.columnType(index)) {
        case SQLITE_INTEGER:
            return m_row.int64(index);
        case SQLITE_FLOAT: {
            const double value = m_row.real(index);
            if (std::trunc(value) == value && std::abs(value) < 9.2e18)
                return qint64(value);
            break;
        }
        default:
            break;
        }
        fail(column, "not an integer");
    }

    [[noreturn]] void fail(const char *column, const QString &why) const
    {
        throw DatabaseError(SQLITE_MISMATCH,
                            QStringLiteral("could not decode column %1: %2").arg(QLatin1String(column), why));
    }

    const Statement &m_row;
};

} // namespace

WebhookApp decodeApp(const Statement &row)
{
    const RowReader r(row);
    WebhookApp app;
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

Payload decodePayload(const Statement &row)
{
    const RowReader r(row);
    Payload payload;
    payload.id = r.optionalInteger("id");
    payload.appId = r.integer("appId");
    payload.method = r.text("method");
    payload.headers = r.text("headers");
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
