#include "capture/webhook_envelope.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimeZone>

namespace velquist {

std::optional<WebhookEnvelope> WebhookEnvelope::decode(const QByteArray &utf8Json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(utf8Json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();

    WebhookEnvelope envelope;
    const auto text = [&object](QLatin1String key, QString &into) {
        const QJsonValue value = object.value(key);
        if (!value.isString())
            return false;
        into = value.toString();
        return true;
    };
    if (!text(QLatin1String("app_slug"), envelope.appSlug) || !text(QLatin1String("method"), envelope.method)
        || !text(QLatin1String("body"), envelope.body) || !text(QLatin1String("received_at"), envelope.receivedAt))
        return std::nullopt;

    const QJsonValue headers = object.value(QLatin1String("headers"));
    if (!headers.isObject())
        return std::nullopt;
    const QJsonObject headerObject = headers.toObject();
    for (auto it = headerObject.begin(); it != headerObject.end(); ++it) {
        if (!it.value().isString())
            return std::nullopt;
        envelope.headers.insert(it.key(), it.value().toString());
    }
    return envelope;
}

QByteArray WebhookEnvelope::encode() const
{
    QJsonObject headerObject;
    for (auto it = headers.begin(); it != headers.end(); ++it)
        headerObject.insert(it.key(), it.value());
    const QJsonObject object{{QStringLiteral("app_slug"), appSlug},     {QStringLiteral("method"), method},
                             {QStringLiteral("headers"), headerObject}, {QStringLiteral("body"), body},
                             {QStringLiteral("received_at"), receivedAt}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<QDateTime> parseInternetDateTimeWithFraction(QStringView text)
{
    static const QRegularExpression pattern(QStringLiteral(
        "^([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})\\.([0-9]+)(Z|([+-])([0-9]{2}):([0-9]{2}))$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const auto number = [&match](int group) { return match.capturedView(group).toInt(); };

    const QDate date(number(1), number(2), number(3));
    const int milliseconds = match.capturedView(7).left(3).toString().leftJustified(3, u'0').toInt();
    const QTime time(number(4), number(5), number(6), milliseconds);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;

    int offsetSeconds = 0;
    if (match.capturedView(8) != u"Z") {
        const int hours = number(10);
        const int minutes = number(11);
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offsetSeconds = (hours * 60 + minutes) * 60 * (match.capturedView(9) == u"-" ? -1 : 1);
    }
    return QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds).toUTC();
}

} // namespace velquist
