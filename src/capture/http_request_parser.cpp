// SPDX-License-Identifier: MIT
#include "capture/http_request_parser.h"

#include "core/text_encoding.h"

#include <sys/mman.h>

#include <cstring>
#include <limits>

namespace velquist {

namespace {

// Lines end only at CR LF and the head at the first CR LF CR LF; a bare LF stays inside a line.
constexpr QStringView lineBreak = u"\r\n";
constexpr QStringView blankLine = u"\r\n\r\n";

// The space, the tab and the other Unicode space separators; never a line break.
bool isBlank(QChar c)
{
    // Below 0x80 only the space and the tab count. Above it the Unicode category decides, so
    // U+00A0 counts, while U+2028, a line separator, does not.
    if (c.unicode() < 0x80)
        return c == u' ' || c == u'\t';
    return c.category() == QChar::Separator_Space;
}

QStringView trimmedBlanks(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

// Calls `visit` with each piece of `text` between CR LF pairs, in order.
template<typename Visit>
void forEachLine(QStringView text, Visit visit)
{
    qsizetype start = 0;
    for (;;) {
        // The piece after the last CR LF is always visited, even when empty, and its return value
        // is ignored; an earlier false stops the walk. For example, a CR LF b visits a and b, and
        // a CR LF visits a and an empty piece.
        const qsizetype end = text.indexOf(lineBreak, start);
        if (end < 0) {
            visit(text.sliced(start));
            return;
        }
        if (!visit(text.sliced(start, end - start)))
            return;
        start = end + lineBreak.size();
    }
}

// One or more ASCII digits, nothing else, in range.
std::optional<qint64> parseDigits(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c.unicode() - u'0';
        // Overflow is caught before multiplying: value must not exceed (max - digit) / 10. Traced
        // with max 9223372036854775807: after 922337203685477580, a digit 7 meets the limit
        // exactly and is accepted. A digit 8 gives a limit of 922337203685477579 and is refused.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Calls `visit` with each non-empty element of a comma-separated field
// value, blanks around it removed.
template<typename Visit>
void forEachListElement(QStringView value, Visit visit)
{
    qsizetype start = 0;
    // The test is <= so the piece after a trailing comma is also looked at. For example, "a, ,b,"
    // visits a and b, and an empty value visits nothing.
    while (start <= value.size()) {
        qsizetype end = value.indexOf(u',', start);
        if (end < 0)
            end = value.size();
        if (const QStringView element = trimmedBlanks(value.sliced(start, end - start)); !element.isEmpty())
            visit(element);
        start = end + 1;
    }
}

// The first two space-separated words; runs of spaces count as one and
// leading spaces are skipped. Only U+0020 separates.
std::optional<std::pair<QStringView, QStringView>> methodAndTarget(QStringView requestLine)
{
    auto nextWord = [&](qsizetype &pos) -> QStringView {
        // Only U+0020 separates words here, so GET, a tab and / together form a single word. A
        // request line of one word gives no result, and a third word is never examined.
        while (pos < requestLine.size() && requestLine[pos] == u' ')
            ++pos;
        const qsizetype start = pos;
        while (pos < requestLine.size() && requestLine[pos] != u' ')
            ++pos;
        return requestLine.sliced(start, pos - start);
    };
    qsizetype pos = 0;
    const QStringView method = nextWord(pos);
    const QStringView target = nextWord(pos);
    if (method.isEmpty() || target.isEmpty())
        return std::nullopt;
    return std::pair{method, target};
}

// A large body read into fresh memory costs a page fault every 4 KiB, which
// dominated reading a 10 MiB request (about 65 ms of faults against 7 ms of
// copying). Huge pages, where the kernel offers them on request, cut that.
void adviseHugePages(QByteArray &buffer)
{
    constexpr quintptr hugePage = 2 * 1024 * 1024;
    // Buffers under 4 MiB are skipped. Larger ones have their range rounded inwards to 2 MiB
    // boundaries, so only whole huge pages inside the allocation are advised. Traced: 5 MiB
    // starting 1 MiB past a boundary B advises B+2 MiB to B+6 MiB. The call's result is ignored.
    if (buffer.capacity() < qsizetype(2 * hugePage))
        return;
    const auto start = reinterpret_cast<quintptr>(buffer.data());
    const quintptr first = (start + hugePage - 1) & ~(hugePage - 1);
    const quintptr end = (start + quintptr(buffer.capacity())) & ~(hugePage - 1);
    if (end > first)
        ::madvise(reinterpret_cast<void *>(first), end - first, MADV_HUGEPAGE);
}

} // namespace

std::optional<HTTPRequestParser::Request> HTTPRequestParser::parse(QStringView text)
{
    // Without a blank line, the whole text is the head and the body stays empty.
    const qsizetype headEnd = text.indexOf(blankLine);
    const QStringView head = headEnd < 0 ? text : text.first(headEnd);

    const qsizetype requestLineEnd = head.indexOf(lineBreak);
    const auto words = methodAndTarget(requestLineEnd < 0 ? head : head.first(requestLineEnd));
    if (!words)
        return std::nullopt;

    Request request;
    request.method = words->first.toString();
    request.path = words->second.toString();
    if (requestLineEnd >= 0) {
        forEachLine(head.sliced(requestLineEnd + lineBreak.size()), [&](QStringView line) {
            // Lines without a colon are skipped, and name and value are trimmed of blanks. The
            // body below is taken as it stands, with no regard to Content-Length or chunking.
            const qsizetype colon = line.indexOf(u':');
            if (colon >= 0)
                request.headers.insert(trimmedBlanks(line.first(colon)).toString(),
                                       trimmedBlanks(line.sliced(colon + 1)).toString());
            return true;
        });
    }
    if (headEnd >= 0)
        request.body = text.sliced(headEnd + blankLine.size()).toString();
    return request;
}

RequestFraming HTTPRequestParser::framing(QStringView headerBlock)
{
    const qsizetype requestLineEnd = headerBlock.indexOf(lineBreak);
    const QStringView requestLine = requestLineEnd < 0 ? headerBlock : headerBlock.first(requestLineEnd);
    // The version is the third word; anything but HTTP/1.1 gets HTTP/1.0's
    // manners: no interim response, no second request.
    const bool http11 = requestLine.trimmed().endsWith(u" HTTP/1.1") && methodAndTarget(requestLine);

    bool sawLength = false;
    bool lengthsAgree = true;
    std::optional<qint64> length;
    bool sawCoding = false;
    bool chunkedLast = false;
    bool chunkedEarlier = false;
    bool close = false;
    bool expectsContinue = false;
    if (requestLineEnd >= 0) {
        forEachLine(headerBlock.sliced(requestLineEnd + lineBreak.size()), [&](QStringView line) {
            const qsizetype colon = line.indexOf(u':');
            if (colon < 0)
                return true;
            const QStringView name = trimmedBlanks(line.first(colon));
            const QStringView value = trimmedBlanks(line.sliced(colon + 1));
            if (name.compare(u"content-length", Qt::CaseInsensitive) == 0) {
                // A list of equal lengths ("5, 5") is one length; anything
                // else leaves the body's end unknown.
                bool sawElement = false;
                // The length carries across fields, so two Content-Length fields of 5 and 6
                // disagree just as "5, 6" does. A non-digit element such as 5x also counts as
                // disagreement.
                forEachListElement(value, [&](QStringView element) {
                    sawElement = true;
                    const auto parsed = parseDigits(element);
                    if (!parsed || (length && *length != *parsed))
                        lengthsAgree = false;
                    length = parsed;
                });
                // A field with no element, such as an empty value, leaves the length unknown.
                if (!sawElement)
                    lengthsAgree = false;
                sawLength = true;
            } else if (name.compare(u"transfer-encoding", Qt::CaseInsensitive) == 0) {
                forEachListElement(value, [&](QStringView coding) {
                    sawCoding = true;
                    // chunkedEarlier records a chunked coding followed by another, across all
                    // Transfer-Encoding fields. Traced: "gzip, chunked" frames as chunked, while
                    // "chunked, gzip" and "chunked, chunked" are invalid.
                    chunkedEarlier = chunkedEarlier || chunkedLast;
                    chunkedLast = coding.compare(u"chunked", Qt::CaseInsensitive) == 0;
                });
            } else if (name.compare(u"connection", Qt::CaseInsensitive) == 0) {
                forEachListElement(value, [&](QStringView option) {
                    close = close || option.compare(u"close", Qt::CaseInsensitive) == 0;
                });
            } else if (name.compare(u"expect", Qt::CaseInsensitive) == 0) {
                // Only an exact 100-continue counts, and a later Expect field replaces the answer
                // of an earlier one.
                expectsContinue = value.compare(u"100-continue", Qt::CaseInsensitive) == 0;
            }
            return true;
        });
    }

    RequestFraming framing;
    // Transfer-Encoding takes precedence over Content-Length. With neither field, the body keeps
    // the struct's default.
    if (sawCoding) {
        framing.body = chunkedLast && !chunkedEarlier ? RequestFraming::Body::chunked : RequestFraming::Body::invalid;
    } else if (sawLength) {
        framing.body = lengthsAgree && length ? RequestFraming::Body::length : RequestFraming::Body::invalid;
        framing.length = framing.body == RequestFraming::Body::length ? *length : 0;
    }
    framing.expectsContinue = http11 && expectsContinue;
    // A request with both Transfer-Encoding and Content-Length may still be read as chunked, but
    // it is never persistent.
    framing.persistent = http11 && !close && framing.body != RequestFraming::Body::invalid && !(sawCoding && sawLength);
    return framing;
}

HTTPRequestCollector::Status HTTPRequestCollector::add(QByteArrayView data, bool peerFinished)
{
    // Empty data skips the copy but still runs the state machine. This is how the end of the
    // peer's stream, or bytes kept from an earlier request, get examined.
    if (!data.isEmpty())
        std::memcpy(prepareRead(data.size()), data.data(), size_t(data.size()));
    return commitRead(data.size(), peerFinished);
}

qsizetype HTTPRequestCollector::growthFor(qsizetype size) const
{
    const qsizetype used = m_buffer.size();
    if (m_buffer.capacity() >= used + size)
        return 0;
    // Doubles what has arrived, up to what the request announced (or the
    // cap): memory follows the bytes received, not the length announced, and
    // a large body is still moved only a few times.
    const qsizetype ceiling = expectedSize() > used ? expectedSize() : maxRequestSize + 1;
    // Traced: with 1 MiB held, 64 KiB arriving and 10 MiB expected, the result is max(1 MiB + 64
    // KiB, min(2 MiB, 10 MiB)) = 2 MiB. The first read into an empty buffer reserves just its own
    // size.
    return qMax(used + size, qMin(2 * used, ceiling));
}

void HTTPRequestCollector::moveTo(QByteArray buffer)
{
    // Only between reads: otherwise a pending read's reserved tail would be copied as if it had
    // been received.
    Q_ASSERT(m_pendingRead == 0);
    buffer.resize(0);
    buffer.append(QByteArrayView(m_buffer));
    m_buffer = std::move(buffer);
}

char *HTTPRequestCollector::prepareRead(qsizetype size)
{
    const qsizetype used = m_buffer.size();
    if (const qsizetype capacity = growthFor(size)) {
        m_buffer.reserve(capacity);
        // Advised again after each reservation, because reserve may move the data to a new
        // allocation.
        adviseHugePages(m_buffer);
    }
    m_buffer.resize(used + size);
    // The slot's bytes stay provisional until commitRead() keeps the received part or cancelRead()
    // drops it all. The returned pointer is valid only until the buffer next changes.
    m_pendingRead = size;
    return m_buffer.data() + used;
}

HTTPRequestCollector::Status HTTPRequestCollector::commitRead(qsizetype received, bool peerFinished)
{
    // Traced: a 4096-byte slot that received 1000 bytes shrinks the buffer by 3096.
    m_buffer.resize(m_buffer.size() - m_pendingRead + received);
    m_pendingRead = 0;
    return advance(peerFinished);
}

void HTTPRequestCollector::cancelRead()
{
    m_buffer.resize(m_buffer.size() - m_pendingRead);
    m_pendingRead = 0;
}

HTTPRequestCollector::Status HTTPRequestCollector::advance(bool peerFinished)
{
    // The head is read once. After it, chunked bodies are decoded up to the last chunk, and every
    // other framing is complete once the buffer reaches m_requestEnd.
    if (m_headerEnd < 0) {
        if (const Status status = readHeaderBlock(peerFinished); status != Status::complete)
            return status;
    }
    if (m_framing.body == RequestFraming::Body::chunked && m_chunkState != ChunkState::done) {
        if (const Status status = decodeChunks(); status != Status::needMore)
            return status;
    }
    if (m_requestEnd >= 0 && m_buffer.size() >= m_requestEnd)
        return Status::complete;
    // Bytes beyond m_requestEnd stay for the next request. A stream that ends short of the request
    // gives incomplete.
    return peerFinished ? Status::incomplete : Status::needMore;
}

HTTPRequestCollector::Status HTTPRequestCollector::readHeaderBlock(bool peerFinished)
{
    // m_searchFrom lets each read scan only the new bytes, plus the few before them that may hold
    // the start of the terminator.
    const qsizetype found = m_buffer.indexOf(headerTerminator, m_searchFrom);
    if (found < 0) {
        if (m_buffer.size() > maxRequestSize)
            return Status::tooLarge;
        // Only the tail can begin a terminator that the next read completes.
        m_searchFrom = qMax<qsizetype>(0, m_buffer.size() - (headerTerminator.size() - 1));
        return peerFinished ? Status::incomplete : Status::needMore;
    }
    // The head's end is recorded before any refusal below, so advance() never reads the head a
    // second time.
    m_headerEnd = found;
    const qsizetype bodyStart = found + headerTerminator.size();
    // Bytes that are not strict UTF-8 make the head malformed; a leading byte order mark is kept
    // as part of the request line.
    const auto headerText = decodeStrictUtf8(QByteArrayView(m_buffer).first(found), ByteOrderMark::keep);
    if (!headerText)
        return Status::malformed;
    m_framing = HTTPRequestParser::framing(*headerText);
    switch (m_framing.body) {
    case RequestFraming::Body::invalid:
        return Status::malformed;
    case RequestFraming::Body::none:
        m_requestEnd = bodyStart;
        break;
    case RequestFraming::Body::length:
        // Refused before a byte of the body is read.
        if (m_framing.length > maxRequestSize - bodyStart)
            return Status::tooLarge;
        m_requestEnd = bodyStart + qsizetype(m_framing.length);
        break;
    case RequestFraming::Body::chunked:
        // Chunks are decoded in place: decoded bytes collect up to m_decodedEnd and raw bytes are
        // read from m_rawStart. Both start at the body.
        m_decodedEnd = m_rawStart = bodyStart;
        break;
    }
    // Checked after the framing, so an invalid framing in an oversized head reports malformed
    // rather than tooLarge.
    if (bodyStart > maxRequestSize)
        return Status::tooLarge;
    return Status::complete;
}

HTTPRequestCollector::Status HTTPRequestCollector::decodeChunks()
{
    const auto verdict = [&]() -> Status {
        char *data = m_buffer.data();
        const qsizetype end = m_buffer.size();
        // The line that starts at m_rawStart, without its CR LF; none while
        // it hasn't arrived whole. A bare CR or LF, or another control
        // character but the tab, makes it malformed.
        const auto nextLine = [&](QByteArrayView &line) -> std::optional<Status> {
            const qsizetype available = end - m_rawStart;
            // The look-ahead is capped at a line of the maximum length plus its CR LF, so a long
            // line is not rescanned in full on each read.
            const QByteArrayView rest(data + m_rawStart, qMin(available, maxLineLength + 2));
            const qsizetype lineEnd = rest.indexOf("\r\n");
            QByteArrayView candidate = lineEnd < 0 ? rest : rest.first(lineEnd);
            // A CR at the end may be the first half of a CR LF still to come.
            if (lineEnd < 0 && candidate.endsWith('\r'))
                candidate.chop(1);
            for (const char c : candidate) {
                if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F)
                    return Status::malformed;
            }
            if (lineEnd < 0)
                return available > maxLineLength + 1 ? Status::malformed : Status::needMore;
            line = candidate;
            m_rawStart += lineEnd + 2;
            // m_framingBytes counts size lines, trailer lines and CR LFs. These add no body, so
            // without this count, long chunk extensions or endless trailer lines would never reach
            // the cap checked above.
            m_framingBytes += lineEnd + 2;
            return std::nullopt;
        };
        for (;;) {
            if (m_framingBytes > maxRequestSize)
                return Status::tooLarge;
            switch (m_chunkState) {
            case ChunkState::size: {
                QByteArrayView line;
                if (const auto ended = nextLine(line))
                    return *ended;
                // chunk-size [ BWS ";" extensions ]; the extensions are passed over.
                qsizetype digits = 0;
                qint64 size = 0;
                // Leading zeros are allowed, so 001a reads as 26. A size already past
                // maxRequestSize stops before the next digit is added.
                for (; digits < line.size(); ++digits) {
                    const int value = hexDigitValue(line[digits]);
                    if (value < 0)
                        break;
                    if (size > maxRequestSize)
                        return Status::tooLarge;
                    size = size * 16 + value;
                }
                QByteArrayView rest = line.sliced(digits);
                while (!rest.isEmpty() && (rest.front() == ' ' || rest.front() == '\t'))
                    rest = rest.sliced(1);
                // Traced: 1a;name=x passes, with the extension ignored, and so does 1a with a tab
                // before ;x. Both 1a x and a line starting with ; are malformed.
                if (digits == 0 || (!rest.isEmpty() && rest.front() != ';'))
                    return Status::malformed;
                // Refused as soon as the announced chunk would take the decoded body past the cap,
                // before its data arrives.
                if (size > maxRequestSize - m_decodedEnd)
                    return Status::tooLarge;
                m_chunkLeft = size;
                m_chunkState = size == 0 ? ChunkState::trailer : ChunkState::data;
                break;
            }
            case ChunkState::data: {
                const qsizetype take = qsizetype(qMin<qint64>(m_chunkLeft, end - m_rawStart));
                if (take == 0)
                    return Status::needMore;
                // The ranges may overlap, hence memmove. They are equal when compact() closed the
                // gap in an earlier call and no size line has been read since.
                if (m_decodedEnd != m_rawStart)
                    std::memmove(data + m_decodedEnd, data + m_rawStart, size_t(take));
                m_decodedEnd += take;
                m_rawStart += take;
                m_chunkLeft -= take;
                if (m_chunkLeft == 0)
                    m_chunkState = ChunkState::dataEnd;
                break;
            }
            case ChunkState::dataEnd:
                if (end - m_rawStart < 2)
                    return end > m_rawStart && data[m_rawStart] != '\r' ? Status::malformed : Status::needMore;
                if (data[m_rawStart] != '\r' || data[m_rawStart + 1] != '\n')
                    return Status::malformed;
                m_rawStart += 2;
                m_framingBytes += 2;
                m_chunkState = ChunkState::size;
                break;
            case ChunkState::trailer: {
                // Trailer fields are read and dropped: a trailer is not a
                // header, and the stored headers are those sent before the body.
                QByteArrayView line;
                if (const auto ended = nextLine(line))
                    return *ended;
                // Non-empty trailer lines are dropped without checking for a colon; the empty line
                // ends the request.
                if (line.isEmpty())
                    m_chunkState = ChunkState::done;
                break;
            }
            case ChunkState::done:
                return Status::complete;
            }
        }
    }();
    // Runs on every outcome, so the buffer always holds the decoded body followed directly by the
    // raw bytes not yet read.
    compact();
    return verdict;
}

void HTTPRequestCollector::compact()
{
    if (m_chunkState == ChunkState::done) {
        // The request ends with its decoded body; what follows it stays.
        const qsizetype after = m_buffer.size() - m_rawStart;
        // Bytes after the final CR LF belong to a following request and are moved down to follow
        // the decoded body.
        if (m_rawStart != m_decodedEnd && after > 0)
            std::memmove(m_buffer.data() + m_decodedEnd, m_buffer.constData() + m_rawStart, size_t(after));
        m_buffer.resize(m_decodedEnd + after);
        // For chunked bodies m_requestEnd is set only here, and that is how advance() and
        // takeRequest() find the end.
        m_requestEnd = m_rawStart = m_decodedEnd;
        return;
    }
    if (m_rawStart == m_decodedEnd)
        return;
    const qsizetype undecoded = m_buffer.size() - m_rawStart;
    if (undecoded > 0)
        std::memmove(m_buffer.data() + m_decodedEnd, m_buffer.constData() + m_rawStart, size_t(undecoded));
    m_buffer.resize(m_decodedEnd + undecoded);
    m_rawStart = m_decodedEnd;
}

qsizetype HTTPRequestCollector::expectedSize() const
{
    // Before the head, and for chunked bodies, the end is unknown and the current size is
    // returned.
    if (m_requestEnd < 0 || m_framing.body == RequestFraming::Body::chunked)
        return m_buffer.size();
    return qMax(m_buffer.size(), m_requestEnd);
}

qint64 HTTPRequestCollector::bodyBytes() const
{
    if (m_headerEnd < 0)
        return 0;
    const qsizetype bodyStart = m_headerEnd + headerTerminator.size();
    // A chunked body counts decoded bytes only; the others count what has arrived, capped at the
    // announced end. Traced: Content-Length 100 with 40 body bytes in gives 40.
    if (m_framing.body == RequestFraming::Body::chunked)
        return m_decodedEnd - bodyStart;
    return qMin(m_buffer.size(), m_requestEnd) - bodyStart;
}

bool HTTPRequestCollector::takeContinueRequest()
{
    if (m_continueAsked || m_headerEnd < 0 || !m_framing.expectsContinue)
        return false;
    // Answered once per request, even when the answer is false, so the interim response is sent at
    // most once.
    m_continueAsked = true;
    const bool bodyFollows = m_framing.body == RequestFraming::Body::chunked
        || (m_framing.body == RequestFraming::Body::length && m_framing.length > 0);
    // True only when a body is announced and none of it has arrived. A client that has already
    // begun sending gets no interim response.
    return bodyFollows && m_buffer.size() == m_headerEnd + headerTerminator.size();
}

QByteArray HTTPRequestCollector::takeRequest()
{
    Q_ASSERT(m_requestEnd >= 0 && m_buffer.size() >= m_requestEnd);
    QByteArray next;
    // Bytes past the request, such as a pipelined next request, are copied out before the reset.
    if (m_buffer.size() > m_requestEnd)
        next = m_buffer.sliced(m_requestEnd);
    // Moving the buffer out hands the request over without copying it; truncate drops the tail
    // already copied.
    QByteArray request = std::move(m_buffer);
    request.truncate(m_requestEnd);
    *this = HTTPRequestCollector();
    // The reset above cleared every position and the continue flag. The kept bytes are examined
    // only on the next commitRead(), such as an add() with no data.
    m_buffer = std::move(next);
    return request;
}

} // namespace velquist
