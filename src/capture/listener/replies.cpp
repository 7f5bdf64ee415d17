// SPDX-License-Identifier: MIT
#include "capture/listener/replies.h"

#include "capture/http_request_parser.h"
#include "capture/listener/slug_directory.h"
#include "capture/listener/spare_buffers.h"
#include "core/text_encoding.h"

#include <algorithm>
#include <array>
#include <variant>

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
    case 408:
        return "Request Timeout";
    case 503:
        return "Service Unavailable";
    default:
        return "Error";
    }
}

QByteArray replyText(int status, QByteArrayView body, QByteArrayView extraHeader, bool keepOpen)
{
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status)
        + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n"
        + extraHeader.toByteArray() + (keepOpen ? "" : "Connection: close\r\n") + "\r\n" + body.toByteArray();
}

using ReplyTexts = std::array<QByteArray, 8>;

ReplyTexts replyTexts(bool keepOpen)
{
    const QByteArray retryAfter = "Retry-After: " + QByteArray::number(kRetryAfterSeconds) + "\r\n";
    return {
        replyText(400, R"({"error":"bad request"})", {}, keepOpen),
        replyText(413, R"({"error":"payload too large"})", {}, keepOpen),
        replyText(400, R"({"error":"incomplete request"})", {}, keepOpen),
        replyText(400, R"({"error":"malformed request"})", {}, keepOpen),
        replyText(404, R"({"error":"not found"})", {}, keepOpen),
        replyText(200, R"({"status":"received"})", {}, keepOpen),
        replyText(503, R"({"error":"could not store the request"})", retryAfter, keepOpen),
        replyText(408, R"({"error":"request timeout"})", {}, keepOpen),
    };
}

// scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isScheme(QStringView text)
{
    if (text.isEmpty() || !isAsciiLetter(text.front()))
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return isAsciiLetter(c) || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
    });
}

// "%XX" escapes to their bytes, the result read as strict UTF-8; none when
// an escape is cut short or not hexadecimal, or the bytes are not UTF-8.
std::optional<QString> percentDecoded(QStringView text)
{
    if (!text.contains(u'%'))
        return text.toString();
    const QByteArray utf8 = text.toUtf8();
    QByteArray bytes;
    bytes.reserve(utf8.size());
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8[i] != '%') {
            bytes.append(utf8[i]);
            continue;
        }
        const int high = i + 2 < utf8.size() ? hexDigitValue(utf8[i + 1]) : -1;
        const int low = i + 2 < utf8.size() ? hexDigitValue(utf8[i + 2]) : -1;
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.append(char(high * 16 + low));
        i += 2;
    }
    return decodeStrictUtf8(bytes, ByteOrderMark::keep);
}

} // namespace

const QByteArray &replyBytes(Reply reply, bool keepOpen)
{
    static const ReplyTexts closing = replyTexts(false);
    static const ReplyTexts open = replyTexts(true);
    return (keepOpen ? open : closing)[size_t(reply)];
}

Route routeTarget(QStringView target)
{
    QStringView path = target;
    // An absolute-form target (a proxy's form): the path after the authority.
    if (const qsizetype schemeEnd = path.indexOf(u"://"); schemeEnd > 0 && isScheme(path.first(schemeEnd))) {
        const QStringView rest = path.sliced(schemeEnd + 3);
        qsizetype authorityEnd = 0;
        while (authorityEnd < rest.size() && rest[authorityEnd] != u'/' && rest[authorityEnd] != u'?'
               && rest[authorityEnd] != u'#')
            ++authorityEnd;
        path = rest.sliced(authorityEnd);
    }
    for (qsizetype i = 0; i < path.size(); ++i) {
        if (path[i] == u'?' || path[i] == u'#') {
            path.truncate(i);
            break;
        }
    }
    if (!path.startsWith(u'/'))
        return {};
    const QStringView encoded = path.sliced(1);
    if (encoded.isEmpty() || encoded.contains(u'/'))
        return {};
    std::optional<QString> slug = percentDecoded(encoded);
    if (!slug)
        return {std::nullopt, Reply::malformed};
    if (slug->isEmpty() || slug->contains(u'/'))
        return {};
    return {std::move(slug), Reply::notFound};
}

namespace {

struct Head
{
    HTTPRequestParser::Request request; // without its body
    QString slug;
};

// A header block's request and slug, or the reply it gets at once.
std::variant<Reply, Head> examineHead(QByteArrayView headerBlock, SlugDirectory &slugs)
{
    const auto text = decodeStrictUtf8(headerBlock, ByteOrderMark::keep);
    if (!text)
        return Reply::malformed;
    auto parsed = HTTPRequestParser::parse(*text);
    if (!parsed)
        return Reply::malformed;
    Route route = routeTarget(parsed->path);
    if (!route.slug)
        return route.otherwise;
    if (!slugs.mayExist(*route.slug))
        return Reply::notFound;
    return Head{std::move(*parsed), std::move(*route.slug)};
}

} // namespace

Outcome processRequest(QByteArray request, qsizetype headerEnd, SlugDirectory &slugs)
{
    // The header block is small and becomes text for the parser; the body
    // is only checked here, so the reply doesn't wait for a conversion.
    const qsizetype bodyStart = headerEnd + HTTPRequestCollector::headerTerminator.size();
    const qsizetype requestSize = request.size();
    if (!QByteArrayView(request).sliced(bodyStart).isValidUtf8())
        return {Reply::malformed, std::nullopt};
    auto head = examineHead(QByteArrayView(request).first(headerEnd), slugs);
    if (const Reply *reply = std::get_if<Reply>(&head))
        return {*reply, std::nullopt};
    Head &accepted = std::get<Head>(head);
    return {Reply::received,
            Capture{std::move(accepted.slug), std::move(accepted.request.method), std::move(accepted.request.headers),
                    std::move(request), bodyStart, requestSize, QDateTime(), std::nullopt}};
}

std::optional<Reply> refusalForHead(QByteArrayView headerBlock, SlugDirectory &slugs)
{
    auto head = examineHead(headerBlock, slugs);
    if (const Reply *reply = std::get_if<Reply>(&head))
        return *reply;
    return std::nullopt;
}

void Capture::prepare()
{
    // The body was checked to be UTF-8 when the request completed and is stored from
    // the request's own bytes. A request that holds much more room than
    // bytes (its buffer grew by doubling, or bytes of the next request were
    // cut off it) gives the room back here (a shrink in place), so the
    // ingest doesn't hold it on another thread.
    if (request.capacity() > 2 * request.size() && request.capacity() < SpareBuffers::minimumCapacity)
        request.squeeze();
    prepared = PayloadIngester::prepare(std::move(slug), std::move(method), headers, std::move(request), bodyStart);
    request = QByteArray();
    headers = HeaderMap();
}

} // namespace velquist::listener_detail
