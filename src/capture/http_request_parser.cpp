// SPDX-License-Identifier: MIT
#include "capture/http_request_parser.h"

#include "core/text_encoding.h"

#include <sys/mman.h>

#include <cstring>
#include <limits>

namespace velquist {

namespace {

constexpr QStringView lineBreak = u"\r\n";
constexpr QStringView blankLine = u"\r\n\r\n";

// The space, the tab and the other Unicode space separators; never a line break.
bool isBlank(QChar c)
{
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

// An optional sign and one or more ASCII digits, nothing else, in range.
std::optional<qint64> parseDecimalInt64(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    // Accumulated as a negative number, whose range is the larger one.
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        if (value < (lowest + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == lowest)
            return std::nullopt;
        value = -value;
    }
    return value;
}

// The first two space-separated words; runs of spaces count as one and
// leading spaces are skipped. Only U+0020 separates.
std::optional<std::pair<QStringView, QStringView>> methodAndTarget(QStringView requestLine)
{
    auto nextWord = [&](qsizetype &pos) -> QStringView {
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

std::optional<qint64> HTTPRequestParser::contentLength(QStringView headerBlock)
{
    std::optional<qint64> length;
    forEachLine(headerBlock, [&](QStringView line) {
        // Split at ":" at most once, leaving out empty pieces: leading colons
        // are passed over, and a line needs both a name and a value.
        qsizetype nameStart = 0;
        while (nameStart < line.size() && line[nameStart] == u':')
            ++nameStart;
        const qsizetype colon = line.indexOf(u':', nameStart);
        if (colon < 0 || colon + 1 == line.size())
            return true;
        const QStringView name = trimmedBlanks(line.sliced(nameStart, colon - nameStart));
        if (name.compare(u"content-length", Qt::CaseInsensitive) != 0)
            return true;
        const QStringView value = trimmedBlanks(line.sliced(colon + 1));
        if (!value.isEmpty())
            length = parseDecimalInt64(value);
        return false; // the first matching line decides
    });
    return length;
}

HTTPRequestCollector::Status HTTPRequestCollector::add(QByteArrayView data, bool peerFinished)
{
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
    return qMax(used + size, qMin(2 * used, ceiling));
}

void HTTPRequestCollector::moveTo(QByteArray buffer)
{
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
        adviseHugePages(m_buffer);
    }
    m_buffer.resize(used + size);
    m_pendingRead = size;
    return m_buffer.data() + used;
}

HTTPRequestCollector::Status HTTPRequestCollector::commitRead(qsizetype received, bool peerFinished)
{
    m_buffer.resize(m_buffer.size() - m_pendingRead + received);
    m_pendingRead = 0;
    if (m_buffer.size() > maxRequestSize)
        return Status::tooLarge;

    if (m_headerEnd < 0) {
        const qsizetype found = m_buffer.indexOf(headerTerminator, m_searchFrom);
        if (found < 0) {
            // Only the tail can begin a terminator that the next read completes.
            m_searchFrom = qMax<qsizetype>(0, m_buffer.size() - (headerTerminator.size() - 1));
            return peerFinished ? Status::incomplete : Status::needMore;
        }
        m_headerEnd = found;
        // A header block that isn't UTF-8 announces nothing; the request is
        // then taken as it stands (and refused as malformed).
        if (const auto headerText = decodeStrictUtf8(QByteArrayView(m_buffer).first(found), ByteOrderMark::keep))
            m_announcedLength = HTTPRequestParser::contentLength(*headerText);
    }

    const qint64 receivedBody = m_buffer.size() - m_headerEnd - headerTerminator.size();
    if (m_announcedLength && receivedBody < *m_announcedLength && !peerFinished)
        return Status::needMore;
    return Status::complete;
}

void HTTPRequestCollector::cancelRead()
{
    m_buffer.resize(m_buffer.size() - m_pendingRead);
    m_pendingRead = 0;
}

qsizetype HTTPRequestCollector::expectedSize() const
{
    if (m_headerEnd < 0 || !m_announcedLength || *m_announcedLength < 0)
        return m_buffer.size();
    const qint64 whole = m_headerEnd + headerTerminator.size() + qMin<qint64>(*m_announcedLength, maxRequestSize);
    return qsizetype(qBound<qint64>(m_buffer.size(), whole, maxRequestSize + 1));
}

QByteArray HTTPRequestCollector::takeBytes()
{
    QByteArray bytes = std::move(m_buffer);
    *this = HTTPRequestCollector();
    return bytes;
}

} // namespace velquist
