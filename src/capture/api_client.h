// SPDX-License-Identifier: MIT
#pragma once

#include "net/network_session.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <exception>

namespace velquist {

// The service's answer to a registration.
struct AppRegistrationResponse
{
    QString relayId; // "relay_id"
    QString relayUrl; // "relay_url"
};

// Errors of a registration call. what() is the text form for log lines.

// No HTTP answer: the session's error as it came (refused, time-out, TLS ...).
class TransportError : public std::exception
{
public:
    TransportError(QNetworkReply::NetworkError code, QString message);
    QNetworkReply::NetworkError code() const noexcept { return m_code; }
    const QString &message() const noexcept { return m_message; }
    // TransportError(code: ConnectionRefusedError, message: "Connection refused")
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QNetworkReply::NetworkError m_code;
    QString m_message;
    QByteArray m_what;
};

// A refused registration: any status but 200 and 201, or a non-HTTP answer
// (status 0).
class APIError : public std::exception
{
public:
    APIError(int statusCode, QString message);
    int statusCode() const noexcept { return m_statusCode; }
    const QString &message() const noexcept { return m_message; }
    // What users are shown: the message alone.
    QString description() const { return m_message; }
    // APIError(statusCode: 401, message: "...")
    QString textForm() const;
    const char *what() const noexcept override { return m_what.constData(); }

private:
    int m_statusCode;
    QString m_message;
    QByteArray m_what;
};

// The request body could not be written, or a 200/201 body could not be read
// as a registration answer.
class JSONCodingError : public std::exception
{
public:
    enum class Kind { encoding, decoding };
    JSONCodingError(Kind kind, QString message);
    Kind kind() const noexcept { return m_kind; }
    const QString &message() const noexcept { return m_message; }
    // DecodingError(message: "...") or EncodingError(message: "...")
    const char *what() const noexcept override { return m_what.constData(); }

private:
    Kind m_kind;
    QString m_message;
    QByteArray m_what;
};

// The service API client. Made for one registration call and dropped after
// it; its fields never change, so several clients may be in flight at once.
class APIClient
{
public:
    static constexpr std::chrono::milliseconds kRequestTimeout = std::chrono::seconds(60);

    APIClient(NetworkSession &session, QUrl baseURL, std::chrono::milliseconds timeout = kRequestTimeout);

    NetworkSession &session() const { return *m_session; }
    const QUrl &baseURL() const { return m_baseURL; }

    // POSTs {"base_relay_id", "app_slug", "app_type"} to <baseURL>/register-app
    // with the token as bearer. Redirects are followed, but the token goes
    // only to the base URL's origin. Returns the answer of a 200 or 201; throws
    // TransportError, APIError or JSONCodingError. Logs nothing, retries
    // nothing. The client may be dropped while the call is in flight.
    QCoro::Task<AppRegistrationResponse> registerApp(QString baseRelayId, QString slug, QString appType,
                                                     QString authToken) const;

    // <baseURL> with "register-app" appended to its path after exactly one "/".
    static QUrl registrationURL(const QUrl &baseURL);

private:
    NetworkSession *m_session;
    QUrl m_baseURL;
    std::chrono::milliseconds m_timeout;
};

} // namespace velquist
