// SPDX-License-Identifier: MIT
#pragma once

#include "core/header_json.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

namespace velquist {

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

    // The length a header block announces: the first line (request line
    // included) whose name is "content-length" in any case decides, and a
    // value that is not a plain signed 64-bit decimal announces nothing.
    static std::optional<qint64> contentLength(QStringView headerBlock);
};

// Collects the bytes of one request, read by read, and says when it is
// complete. Works on bytes only, so it can be driven without a socket.
class HTTPRequestCollector
{
public:
    // Largest single read from a connection.
    static constexpr qsizetype maxReadSize = 65536;
    // A request of exactly this many bytes passes; one more is refused.
    static constexpr qsizetype maxRequestSize = 10485760;
    static constexpr QByteArrayView headerTerminator{"\r\n\r\n"};

    enum class Status {
        needMore, // read again
        tooLarge, // the buffer went over maxRequestSize
        incomplete, // the peer finished before the header terminator
        complete, // bytes() holds the request to process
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
    // Goes on in `buffer`, which must have growthFor() room: what has arrived
    // is moved there. Between reads only.
    void moveTo(QByteArray buffer);
    // The next read's size: one largest read, or less where that would pass
    // the cap by more than one byte.
    qsizetype nextReadSize() const { return qMin(maxReadSize, maxRequestSize + 1 - m_buffer.size()); }
    // Bytes the request will hold when complete, as far as known: its
    // announced length (up to one byte over the cap), otherwise what is here.
    qsizetype expectedSize() const;

    const QByteArray &bytes() const { return m_buffer; }
    // Hands the buffer over, leaving the collector empty.
    QByteArray takeBytes();
    qsizetype size() const { return m_buffer.size(); }
    // Where the first header terminator starts; -1 until it has arrived.
    qsizetype headerEnd() const { return m_headerEnd; }
    // Whether the request announced a length and that many body bytes (or
    // more) have arrived: the peer has sent all it meant to.
    bool hasAnnouncedBody() const
    {
        return m_headerEnd >= 0 && m_announcedLength
            && m_buffer.size() - m_headerEnd - headerTerminator.size() >= *m_announcedLength;
    }

private:
    QByteArray m_buffer;
    qsizetype m_searchFrom = 0; // the terminator can't start before this
    qsizetype m_headerEnd = -1; // where the first terminator starts, once found
    std::optional<qint64> m_announcedLength; // valid once m_headerEnd >= 0
    qsizetype m_pendingRead = 0; // room prepared and not yet committed
};

} // namespace velquist
