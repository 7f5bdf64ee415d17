// SPDX-License-Identifier: MIT
#include "capture/api_client.h"

#include "core/header_json.h"
#include "core/json_reader.h"
#include "core/text_encoding.h"
#include "net/http_exchange.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QStringEncoder>

namespace velquist {

namespace {

// Quotes text the way log lines show it: in double quotes, with quotes,
// backslashes and control characters escaped, so a message never breaks a line.
QString quoted(const QString &text)
{
    // Reserves room for the text and its two quotes; each escape below makes the result longer
    // than this reservation.
    QString out;
    out.reserve(text.size() + 2);
    out += u'"';
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'"':
            out += QLatin1String("\\\"");
            break;
        case u'\\':
            out += QLatin1String("\\\\");
            break;
        case u'\n':
            out += QLatin1String("\\n");
            break;
        case u'\r':
            out += QLatin1String("\\r");
            break;
        case u'\t':
            out += QLatin1String("\\t");
            break;
        case 0:
            out += QLatin1String("\\0");
            break;
        default:
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                out += QStringLiteral("\\u{%1}").arg(QString::number(c.unicode(), 16).toUpper());
            else
                out += c;
        }
    }
    out += u'"';
    return out;
}

bool isEncodable(const QString &text)
{
    // A stateless UTF-8 encoder sets its error flag on an unpaired surrogate. The bytes it
    // produces are discarded, since only that flag decides the answer.
    QStringEncoder encoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QByteArray bytes = encoder(text);
    Q_UNUSED(bytes);
    return !encoder.hasError();
}

// Errors below 200 are the connection's (refused, closed, TLS, proxy); a
// broken frame is ProtocolFailure. Everything else that comes with a status
// is Qt's reading of that status, which is still an HTTP answer.
bool isTransportFailure(QNetworkReply::NetworkError error)
{
    // ProtocolFailure is numbered outside the connection range, so it needs its own test. An error
    // such as ContentNotFoundError that arrives with a status leaves the status to decide.
    return (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)
        || error == QNetworkReply::ProtocolFailure;
}

AppRegistrationResponse decodeRegistration(const QByteArray &body)
{
    using Kind = JSONCodingError::Kind;
    // Any text that does not parse becomes a decoding error. A valid JSON array or scalar is
    // refused by the next check.
    const std::optional<json::Value> document = json::parse(body);
    if (!document)
        throw JSONCodingError(Kind::decoding, QStringLiteral("The given data was not valid JSON"));
    if (!document->isObject())
        throw JSONCodingError(Kind::decoding, QStringLiteral("Expected a JSON object"));
    // Reads one required string member: a missing key and a value of another type each throw with
    // the key named. Members other than the two read are ignored.
    auto text = [&document](QLatin1StringView key) {
        const json::Value *value = document->find(key);
        if (!value)
            throw JSONCodingError(Kind::decoding, QStringLiteral("No value associated with key \"%1\"").arg(key));
        if (!value->isString())
            throw JSONCodingError(Kind::decoding, QStringLiteral("Expected a string for key \"%1\"").arg(key));
        return value->toString();
    };
    AppRegistrationResponse response;
    // relay_id is read first, so a body lacking both keys reports relay_id.
    response.relayId = text(QLatin1StringView("relay_id"));
    response.relayUrl = text(QLatin1StringView("relay_url"));
    return response;
}

// A coroutine of its own, holding copies, so the client may die mid-call.
QCoro::Task<AppRegistrationResponse> performRegistration(NetworkSession *session, QUrl url,
                                                         std::chrono::milliseconds timeout, QString baseRelayId,
                                                         QString slug, QString appType, QString authToken)
{
    // All three text fields are checked before the body is built, so a bad value throws before any
    // request is sent. The token is not among them.
    for (const QString *value : {&baseRelayId, &slug, &appType}) {
        if (!isEncodable(*value))
            throw JSONCodingError(JSONCodingError::Kind::encoding,
                                  QStringLiteral("Text with an unpaired surrogate cannot be written as JSON"));
    }
    const QJsonObject object{{QStringLiteral("base_relay_id"), baseRelayId},
                             {QStringLiteral("app_slug"), slug},
                             {QStringLiteral("app_type"), appType}};
    const QByteArray body = escapeSlashes(QJsonDocument(object).toJson(QJsonDocument::Compact));

    net::OutgoingRequest outgoing{QNetworkRequest(url), "POST", body};
    outgoing.request.setRawHeader("Content-Type", "application/json");
    outgoing.request.setRawHeader("Authorization", "Bearer " + authToken.toUtf8());

    // The exchange follows redirects itself and drops the token on a hop to
    // another origin (Qt's own following would send it along).
    const net::Response response =
        co_await session->send(std::move(outgoing), timeout, net::HostOnRedirect::keptWithinOrigin);

    // Without a status, a recorded error becomes TransportError, and an exchange that ended with
    // neither a status nor an error becomes APIError with status 0. A connection-level error is
    // reported as TransportError even when a status came with it.
    if (!response.statusCode || isTransportFailure(response.error)) {
        if (response.error != QNetworkReply::NoError)
            throw TransportError(response.error, response.errorString);
        throw APIError(0, QStringLiteral("Invalid response type"));
    }
    const int status = *response.statusCode;
    // Only these two count as success: a 204 or another 2xx falls through to APIError.
    if (status == 200 || status == 201)
        co_return decodeRegistration(response.body);
    // The body becomes the message when it is strict UTF-8, with a leading byte order mark
    // dropped; otherwise the message is "Unknown error". For example, a 401 whose body is the text
    // denied gives APIError(statusCode: 401, message: "denied").
    throw APIError(status,
                   decodeStrictUtf8(response.body, ByteOrderMark::drop).value_or(QStringLiteral("Unknown error")));
}

} // namespace

// ---- errors

TransportError::TransportError(QNetworkReply::NetworkError code, QString message)
    : m_code(code), m_message(std::move(message))
{
    // valueToKey gives the enumerator's name, such as ConnectionRefusedError. It gives null for a
    // value the enum doesn't declare, and that value then shows as its number.
    const char *name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(code);
    const QString codeText = name ? QString::fromLatin1(name) : QString::number(int(code));
    m_what = QStringLiteral("TransportError(code: %1, message: %2)").arg(codeText, quoted(m_message)).toUtf8();
}

APIError::APIError(int statusCode, QString message) : m_statusCode(statusCode), m_message(std::move(message))
{
    // what() returns a pointer into m_what, so the text is built once here and lives as long as
    // the exception.
    m_what = textForm().toUtf8();
}

QString APIError::textForm() const
{
    return QStringLiteral("APIError(statusCode: %1, message: %2)").arg(m_statusCode).arg(quoted(m_message));
}

JSONCodingError::JSONCodingError(Kind kind, QString message) : m_kind(kind), m_message(std::move(message))
{
    const QString name = kind == Kind::encoding ? QStringLiteral("EncodingError") : QStringLiteral("DecodingError");
    m_what = QStringLiteral("%1(message: %2)").arg(name, quoted(m_message)).toUtf8();
}

// ---- APIClient

APIClient::APIClient(NetworkSession &session, QUrl baseURL, std::chrono::milliseconds timeout)
    : m_session(&session), m_baseURL(std::move(baseURL)), m_timeout(timeout)
{
}

QUrl APIClient::registrationURL(const QUrl &baseURL)
{
    QUrl url = baseURL;
    // The path is taken percent-encoded and set back in tolerant mode, so escapes already in the
    // base path survive. Traced: base paths /api and /api/ both give /api/register-app; an empty
    // path becomes / and then /register-app.
    QString path = url.path(QUrl::FullyEncoded);
    if (!path.endsWith(u'/'))
        path += u'/';
    path += QLatin1String("register-app");
    url.setPath(path, QUrl::TolerantMode);
    return url;
}

QCoro::Task<AppRegistrationResponse> APIClient::registerApp(QString baseRelayId, QString slug, QString appType,
                                                            QString authToken) const
{
    // The arguments move into the coroutine's own frame and only the session pointer is shared, so
    // the client object itself need not outlive the returned task.
    return performRegistration(m_session, registrationURL(m_baseURL), m_timeout, std::move(baseRelayId),
                               std::move(slug), std::move(appType), std::move(authToken));
}

} // namespace velquist
