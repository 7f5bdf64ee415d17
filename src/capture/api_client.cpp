#include "capture/api_client.h"

#include "core/header_json.h"
#include "core/json_reader.h"
#include "core/text_encoding.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QPromise>
#include <QStringEncoder>
#include <QTimer>

#include <QCoroFuture>

#include <memory>
#include <mutex>

namespace velquist {

namespace {

// Quotes text the way log lines show it: in double quotes, with quotes,
// backslashes and control characters escaped, so a message never breaks a line.
QString quoted(const QString &text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += u'"';
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'"': out += QLatin1String("\\\""); break;
        case u'\\': out += QLatin1String("\\\\"); break;
        case u'\n': out += QLatin1String("\\n"); break;
        case u'\r': out += QLatin1String("\\r"); break;
        case u'\t': out += QLatin1String("\\t"); break;
        case 0: out += QLatin1String("\\0"); break;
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
    return (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)
        || error == QNetworkReply::ProtocolFailure;
}

std::unique_ptr<NetworkSession> &sharedSessionSlot()
{
    static std::unique_ptr<NetworkSession> session;
    return session;
}

void dropSharedSession()
{
    sharedSessionSlot().reset();
}

AppRegistrationResponse decodeRegistration(const QByteArray &body)
{
    using Kind = JSONCodingError::Kind;
    const std::optional<json::Value> document = json::parse(body);
    if (!document)
        throw JSONCodingError(Kind::decoding, QStringLiteral("The given data was not valid JSON"));
    if (!document->isObject())
        throw JSONCodingError(Kind::decoding, QStringLiteral("Expected a JSON object"));
    auto text = [&document](QLatin1StringView key) {
        const json::Value *value = document->find(key);
        if (!value)
            throw JSONCodingError(Kind::decoding, QStringLiteral("No value associated with key \"%1\"").arg(key));
        if (!value->isString())
            throw JSONCodingError(Kind::decoding, QStringLiteral("Expected a string for key \"%1\"").arg(key));
        return value->toString();
    };
    AppRegistrationResponse response;
    response.relayId = text(QLatin1StringView("relay_id"));
    response.relayUrl = text(QLatin1StringView("relay_url"));
    return response;
}

// A coroutine of its own, holding copies, so the client may die mid-call.
QCoro::Task<AppRegistrationResponse> performRegistration(NetworkSession *session, QUrl url,
                                                         std::chrono::milliseconds timeout, QString baseRelayId,
                                                         QString slug, QString appType, QString authToken)
{
    for (const QString *value : {&baseRelayId, &slug, &appType}) {
        if (!isEncodable(*value))
            throw JSONCodingError(JSONCodingError::Kind::encoding,
                                  QStringLiteral("Text with an unpaired surrogate cannot be written as JSON"));
    }
    const QJsonObject object{{QStringLiteral("base_relay_id"), baseRelayId},
                             {QStringLiteral("app_slug"), slug},
                             {QStringLiteral("app_type"), appType}};
    const QByteArray body = escapeSlashes(QJsonDocument(object).toJson(QJsonDocument::Compact));

    QNetworkRequest request(url);
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Authorization", "Bearer " + authToken.toUtf8());

    const NetworkSession::Outcome outcome = co_await session->send(std::move(request), "POST", body, timeout);

    if (!outcome.statusCode) {
        if (outcome.error != QNetworkReply::NoError)
            throw TransportError(outcome.error, outcome.errorString);
        throw APIError(0, QStringLiteral("Invalid response type"));
    }
    const int status = *outcome.statusCode;
    if (status == 200 || status == 201)
        co_return decodeRegistration(outcome.body);
    throw APIError(
        status, decodeStrictUtf8(outcome.body, ByteOrderMark::drop).value_or(QStringLiteral("Unknown error")));
}

} // namespace

// ---- NetworkSession

NetworkSession &NetworkSession::shared()
{
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    auto &slot = sharedSessionSlot();
    if (!slot) {
        slot = std::make_unique<NetworkSession>();
        // Stop the thread while Qt is still whole; a later application gets a new one.
        qAddPostRoutine(dropSharedSession);
    }
    return *slot;
}

NetworkSession::NetworkSession()
{
    m_thread.setObjectName(QStringLiteral("NetworkSession"));
    m_manager = new QNetworkAccessManager;
    m_manager->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_manager, &QObject::deleteLater);
    m_thread.start();
}

NetworkSession::~NetworkSession()
{
    // Aborting finishes every outstanding request, so no awaiting coroutine is
    // left without an outcome.
    QMetaObject::invokeMethod(
        m_manager,
        [manager = m_manager] {
            const auto replies = manager->findChildren<QNetworkReply *>();
            for (QNetworkReply *reply : replies)
                reply->abort();
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

QCoro::Task<NetworkSession::Outcome> NetworkSession::send(QNetworkRequest request, QByteArray verb,
                                                          QByteArray body, std::chrono::milliseconds limit)
{
    auto promise = std::make_shared<QPromise<Outcome>>();
    QFuture<Outcome> future = promise->future();
    promise->start();

    QMetaObject::invokeMethod(
        m_manager,
        [manager = m_manager, promise, request = std::move(request), verb = std::move(verb),
         body = std::move(body), limit]() {
            QNetworkReply *reply = manager->sendCustomRequest(request, verb, body);
            auto timedOut = std::make_shared<bool>(false);
            auto *timer = new QTimer(reply);
            timer->setSingleShot(true);
            QObject::connect(timer, &QTimer::timeout, reply, [reply, timedOut] {
                *timedOut = true;
                reply->abort();
            });
            QObject::connect(reply, &QNetworkReply::finished, reply, [reply, promise, timedOut] {
                Outcome outcome;
                const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                if (*timedOut) {
                    outcome.error = QNetworkReply::TimeoutError;
                    outcome.errorString = QStringLiteral("The request timed out.");
                } else if (status.isValid() && !isTransportFailure(reply->error())) {
                    outcome.statusCode = status.toInt();
                    outcome.body = reply->readAll();
                } else {
                    outcome.error = reply->error();
                    outcome.errorString = reply->errorString();
                }
                promise->addResult(std::move(outcome));
                promise->finish();
                reply->deleteLater();
            });
            timer->start(limit);
        },
        Qt::QueuedConnection);

    co_return co_await future;
}

// ---- errors

TransportError::TransportError(QNetworkReply::NetworkError code, QString message)
    : m_code(code), m_message(std::move(message))
{
    const char *name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(code);
    const QString codeText = name ? QString::fromLatin1(name) : QString::number(int(code));
    m_what = QStringLiteral("TransportError(code: %1, message: %2)").arg(codeText, quoted(m_message)).toUtf8();
}

APIError::APIError(int statusCode, QString message) : m_statusCode(statusCode), m_message(std::move(message))
{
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
    return performRegistration(m_session, registrationURL(m_baseURL), m_timeout, std::move(baseRelayId),
                               std::move(slug), std::move(appType), std::move(authToken));
}

} // namespace velquist
