// SPDX-License-Identifier: MIT
// Reads the same messages with Qt's QJsonDocument, nlohmann::json and the
// project's reader (rapidjson underneath), taking out the fields the
// programs use, and prints microseconds per message and MB/s.
#include "core/json_reader.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <functional>

namespace {

QByteArray stripeLikeBody(int targetSize)
{
    // A fixed event header comes first. Then item objects are appended until the size reaches the
    // target, so the result can pass the target by up to one item plus the closing "]}}}".
    QByteArray body = R"J({"id":"evt_1NXqL2","object":"event","api_version":"2023-10-16","created":1700000000,)J"
                      R"J("type":"payment_intent.succeeded","data":{"object":{"id":"pi_3NXqL2","amount":2000,)J"
                      R"J("currency":"eur","customer":"cus_O5","description":"Order \u00e9t\u00e9 #1234","items":[)J";
    int i = 0;
    while (body.size() < targetSize) {
        // The first item gets no leading comma, so the array stays valid for every count.
        if (i > 0)
            body += ',';
        body += R"J({"sku":"sku_)J" + QByteArray::number(i) + R"J(","qty":)J" + QByteArray::number(i % 7 + 1)
            + R"J(,"price":)J" + QByteArray::number(19.99 + i, 'f', 2)
            + R"J(,"name":"Caf\u00e9 cr\u00e8me \ud83d\ude00"})J";
        ++i;
    }
    body += "]}}}";
    return body;
}

QByteArray jsonString(const QByteArray &text)
{
    QByteArray out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

QByteArray envelope(int bodySize)
{
    // The body sits inside the envelope as one JSON string value. The 4 MB case therefore makes
    // every reader unescape a single string of more than 4 MB.
    return R"J({"app_slug":"stripe-test","method":"POST","headers":{"content-type":"application/json",)J"
           R"J("stripe-signature":"t=1700000000,v1=5257a869e7ecebeda32affa62cdca3fa51cad7e77a0e56ff536d0ce8e108d8bd",)J"
           R"J("user-agent":"Stripe/1.0 (+https://stripe.com/docs/webhooks)","x-forwarded-for":"54.187.174.169",)J"
           R"J("accept":"*/*; q=0.5, application/xml","host":"relay.example.com"},"body":)J"
        + jsonString(stripeLikeBody(bodySize)) + R"J(,"received_at":"2024-05-01T12:00:00.123Z"})J";
}

QByteArray toolsCall()
{
    // The arguments object is two levels down, so the readers below count it as one and extract
    // none of its strings.
    return R"J({"jsonrpc":"2.0","id":42,"method":"tools/call","params":{"name":"get_payloads","arguments":)J"
           R"J({"app_slug":"stripe-test","event_type":"payment_intent.succeeded","since":"2024-05-01T00:00:00Z",)J"
           R"J("limit":50}}})J";
}

QByteArray replayCall(int bodySize)
{
    // The body is two levels down inside arguments. Every reader parses it, but none of them reads
    // it out as a string.
    return R"J({"jsonrpc":"2.0","id":"req-7","method":"tools/call","params":{"name":"replay_payload","arguments":)J"
           R"J({"payload_id":123456,"body":)J"
        + jsonString(stripeLikeBody(bodySize)) + "}}}";
}

// Each reader parses the message and takes out every string member of the
// top object and of "params"/"arguments"/"headers" one level down, as the
// programs do; the sink keeps the work from being optimised away.
qsizetype g_sink = 0;

void viaQt(const QByteArray &message)
{
    // When parsing fails, the document is null and object() gives an empty object, so the loop
    // does nothing.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(message, &error);
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.value().isString())
            g_sink += it.value().toString().size();
        else if (it.value().isObject()) {
            const QJsonObject inner = it.value().toObject();
            for (auto in = inner.begin(); in != inner.end(); ++in)
                g_sink += in.value().isString() ? in.value().toString().size() : 1;
        }
    }
}

void viaNlohmann(const QByteArray &message)
{
    // With exceptions turned off, invalid input gives a discarded value that is not an object, so
    // the reader returns early.
    const nlohmann::json document = nlohmann::json::parse(message.begin(), message.end(), nullptr, false);
    if (!document.is_object())
        return;
    for (const auto &[key, value] : document.items()) {
        if (value.is_string())
            g_sink += QString::fromStdString(value.get_ref<const std::string &>()).size();
        else if (value.is_object()) {
            for (const auto &[innerKey, inner] : value.items())
                g_sink += inner.is_string() ? QString::fromStdString(inner.get_ref<const std::string &>()).size() : 1;
        }
    }
}

void viaOurs(const QByteArray &message)
{
    // A failed parse gives an empty result, checked before the object test.
    const auto document = velquist::json::parse(message);
    if (!document || !document->isObject())
        return;
    for (const velquist::json::Member &member : document->members()) {
        if (member.value.isString())
            g_sink += member.value.toString().size();
        else if (member.value.isObject()) {
            for (const velquist::json::Member &inner : member.value.members())
                g_sink += inner.value.isString() ? inner.value.toString().size() : 1;
        }
    }
}

void measure(const char *name, const QByteArray &message, int rounds)
{
    const struct
    {
        const char *reader;
        // All three readers are called through std::function, so each pays the same call overhead.
        std::function<void(const QByteArray &)> run;
    } readers[] = {{"QJsonDocument", viaQt}, {"nlohmann::json", viaNlohmann}, {"velquist::json (rapidjson)", viaOurs}};
    std::printf("%s (%lld bytes, %d rounds)\n", name, qlonglong(message.size()), rounds);
    for (const auto &reader : readers) {
        // The best of three timed loops is kept, so one slow pass does not count.
        double best = 1e300;
        for (int repeat = 0; repeat < 3; ++repeat) {
            QElapsedTimer timer;
            timer.start();
            for (int i = 0; i < rounds; ++i)
                reader.run(message);
            best = std::min(best, double(timer.nsecsElapsed()) / 1000.0 / rounds);
        }
        // Bytes per microsecond equals MB/s. A 1,000-byte message at 2.0 µs prints 500 MB/s.
        std::printf("  %-28s %10.2f us/message %8.1f MB/s\n", reader.reader, best, double(message.size()) / best);
    }
}

} // namespace

int main()
{
    // Rounds shrink as messages grow, from 200,000 tools/call messages down to 20 of 4 MB, so each
    // case takes a similar time.
    measure("MCP tools/call get_payloads", toolsCall(), 200000);
    measure("MCP tools/call replay_payload, 1 KB body", replayCall(1000), 50000);
    measure("relay envelope, 1 KB body", envelope(1000), 50000);
    measure("relay envelope, 64 KB body", envelope(64 * 1024), 1000);
    measure("relay envelope, 4 MB body", envelope(4 * 1024 * 1024), 20);
    // Printing the sum uses its value, so the parsing work cannot be dropped.
    std::printf("(sink %lld)\n", qlonglong(g_sink));
    return 0;
}
