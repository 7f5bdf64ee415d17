// SPDX-License-Identifier: MIT
#include "capture/listener/replies.h"

#include "capture/http_request_parser.h"
#include "capture/listener/spare_buffers.h"
#include "core/character_cut.h"
#include "core/text_encoding.h"

#include <array>

namespace velquist::listener_detail {

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 404:
        return "Not Found";
    case 400:
        return "Bad Request";
    default:
        return "Error";
    }
}

QByteArray replyText(int status, QByteArrayView body)
{
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status)
        + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nConnection: close\r\n\r\n" + body.toByteArray();
}

// Drops the first character as the user sees it (a grapheme cluster), so a
// target that starts with a combined character loses all of it.
QString withoutFirstCharacter(const QString &path)
{
    return path.sliced(firstCharacters(path, 1).size());
}

} // namespace

const QByteArray &replyBytes(Reply reply)
{
    static const std::array<QByteArray, 6> texts{
        replyText(400, R"({"error":"bad request"})"),        replyText(413, R"({"error":"payload too large"})"),
        replyText(400, R"({"error":"incomplete request"})"), replyText(400, R"({"error":"malformed request"})"),
        replyText(404, R"({"error":"not found"})"),          replyText(200, R"({"status":"received"})"),
    };
    return texts[size_t(reply)];
}

Outcome processRequest(QByteArray request, qsizetype headerEnd)
{
    // The header block is small and becomes text for the parser; the body
    // is only checked here, so the reply doesn't wait for a conversion.
    const qsizetype bodyStart = headerEnd + HTTPRequestCollector::headerTerminator.size();
    const qsizetype requestSize = request.size();
    const auto head = decodeStrictUtf8(QByteArrayView(request).first(headerEnd), ByteOrderMark::keep);
    if (!head || !QByteArrayView(request).sliced(bodyStart).isValidUtf8())
        return {Reply::malformed, std::nullopt};
    auto parsed = HTTPRequestParser::parse(*head);
    if (!parsed)
        return {Reply::malformed, std::nullopt};
    QString slug = withoutFirstCharacter(parsed->path);
    if (slug.isEmpty() || slug.contains(u'/'))
        return {Reply::notFound, std::nullopt};
    return {Reply::received,
            Capture{std::move(slug), std::move(parsed->method), std::move(parsed->headers), std::move(request),
                    bodyStart, requestSize, std::nullopt}};
}

void Capture::prepare()
{
    // The body was checked to be UTF-8 before the reply and is stored from
    // the request's own bytes. A small request gives back the rest of its
    // first read's room here (a shrink in place), so the ingest doesn't hold
    // and free 64 KiB per request on another thread.
    if (request.capacity() > 2 * request.size() && request.capacity() < SpareBuffers::minimumCapacity)
        request.squeeze();
    prepared = PayloadIngester::prepare(std::move(slug), std::move(method), headers, std::move(request), bodyStart);
    request = QByteArray();
    headers = HeaderMap();
}

} // namespace velquist::listener_detail
