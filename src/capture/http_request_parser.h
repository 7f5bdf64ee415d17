// SPDX-License-Identifier: MIT
#pragma once

#include "core/header_json.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

namespace velquist {

// The value of a hexadecimal digit in either case; -1 for any other byte.
constexpr int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// How a request's body is delimited, as its header block says (RFC 9112,
// section 6).
struct RequestFraming
{
    enum class Body {
        none, // no body: the request ends with its header block
        length, // exactly `length` bytes follow the header block
        chunked, // the chunked transfer coding, decoded as it arrives
        invalid, // lengths that disagree or can't be read, or a coding other than chunked last
    };
    Body body = Body::none;
    qint64 length = 0;
    // HTTP/1.1 with "Expect: 100-continue": the sender waits for an interim
    // 100 (or a final status) before it sends the body.
    bool expectsContinue = false;
    // HTTP/1.1 without "Connection: close", framed without doubt: another
    // request may follow on the connection.
    bool persistent = false;
};

// Turns the text of one complete HTTP/1.1 request into its parts. Lenient:
// only a request line without a method and a target is refused.
class HTTPRequestParser
{
public:
    struct Request
    {
        QString method; // first word of the request line, as sent
        QString path; // the request target, as sent
        HeaderMap headers; // names as sent; a later duplicate replaces an earlier one
        QString body; // everything after the first blank line, unchanged
    };

    HTTPRequestParser() = delete;

    static std::optional<Request> parse(QStringView text);

    // The framing a header block (request line included) announces. Header
    // names match in any case, blanks around names and values are passed
    // over; Content-Length must be plain decimal digits, and several of them
    // must agree; Transfer-Encoding must end with "chunked", which then
    // decides even beside a Content-Length (the connection then closes after
    // the reply, as such a request may be an attempt to smuggle another).
    static RequestFraming framing(QStringView headerBlock);
};

// Collects the bytes of one request, read by read, and says when it is
// complete: its header block and exactly the body its framing announces,
// a chunked body decoded in place. Bytes after the request stay for the next
// one. Works on bytes only, so it can be driven without a socket.
class HTTPRequestCollector
{
public:
    // Largest single read from a connection.
    static constexpr qsizetype maxReadSize = 65536;
    // A request (header block and body as stored) of exactly this many bytes
    // passes; one more is refused. A chunked body's framing (size lines,
    // extensions, trailers) may take as many bytes again.
    static constexpr qsizetype maxRequestSize = 10485760;
    // Longest chunk-size line (extensions included) and trailer line.
    static constexpr qsizetype maxLineLength = 4096;
    static constexpr QByteArrayView headerTerminator{"\r\n\r\n"};

    enum class Status {
        needMore, // read again
        tooLarge, // the request is, or announced to be, over maxRequestSize
        incomplete, // the peer finished before the request's end
        malformed, // the header block isn't UTF-8, or the body can't be delimited
        complete, // takeRequest() hands over the request
    };

    // Appends one read (possibly empty) and decides. `peerFinished` is true
    // once the peer has closed its sending side.
    Status add(QByteArrayView data, bool peerFinished);

    // Reads in place, without a copy: room for up to `size` more bytes at the
    // end of the buffer, to be followed by commitRead() with what arrived.
    char *prepareRead(qsizetype size);
    Status commitRead(qsizetype received, bool peerFinished);
    // Gives back the room of a read that failed.
    void cancelRead();
    // The capacity that a read of `size` bytes would grow the buffer to; 0
    // when it fits as it is.
    qsizetype growthFor(qsizetype size) const;
    // Room left in the buffer without growing it.
    qsizetype spareCapacity() const { return m_buffer.capacity() - m_buffer.size(); }
    // Goes on in `buffer`, which must have growthFor() room: what has arrived
    // is moved there. Between reads only.
    void moveTo(QByteArray buffer);
    // The next read's size.
    qsizetype nextReadSize() const { return maxReadSize; }
    // Bytes the request will hold when complete, as far as known: its
    // announced length (up to one byte over the cap), otherwise what is here.
    qsizetype expectedSize() const;

    const QByteArray &bytes() const { return m_buffer; }
    // Bytes held: the request so far (a chunked body decoded) and any bytes
    // after it.
    qsizetype size() const { return m_buffer.size(); }
    // Where the first header terminator starts; -1 until it has arrived.
    qsizetype headerEnd() const { return m_headerEnd; }
    // Valid once headerEnd() >= 0.
    const RequestFraming &framing() const { return m_framing; }
    // Body bytes held so far (decoded, for a chunked body) and, for an
    // announced length, that length; for the log line of a body cut short.
    qint64 bodyBytes() const;

    // True once, when the header block has asked for "100 Continue" and no
    // body byte has come yet.
    bool takeContinueRequest();

    // Once complete: hands over the request's bytes, its header block and
    // body as stored, and starts on the next request with the bytes that
    // came after it.
    QByteArray takeRequest();
    // Decides on the bytes held without a read (those left by takeRequest()).
    Status resume(bool peerFinished) { return advance(peerFinished); }

private:
    enum class ChunkState { size, data, dataEnd, trailer, done };

    Status advance(bool peerFinished);
    Status readHeaderBlock(bool peerFinished);
    Status decodeChunks();
    // Drops the bytes decoding has consumed, so the buffer holds the decoded
    // body and at most a partial line or chunk.
    void compact();

    QByteArray m_buffer;
    qsizetype m_searchFrom = 0; // the terminator can't start before this
    qsizetype m_headerEnd = -1; // where the first terminator starts, once found
    RequestFraming m_framing; // valid once m_headerEnd >= 0
    qsizetype m_requestEnd = -1; // where the request ends, once known
    qsizetype m_pendingRead = 0; // room prepared and not yet committed
    bool m_continueAsked = false;
    // A chunked body: decoded bytes run up to m_decodedEnd; the undecoded
    // bytes begin at m_rawStart.
    ChunkState m_chunkState = ChunkState::size;
    qsizetype m_decodedEnd = 0;
    qsizetype m_rawStart = 0;
    qint64 m_chunkLeft = 0;
    qint64 m_framingBytes = 0; // size lines, extensions, line ends and trailers
};

} // namespace velquist
