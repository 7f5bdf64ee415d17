// SPDX-License-Identifier: MIT
#include "mcp/stdio_loop.h"

#include "core/text_encoding.h"
#include "mcp/mcp_protocol.h"

#include <QString>

#include <cerrno>
#include <unistd.h>

namespace velquist {

namespace {
// Bytes asked of each read(); the buffer grows by this much before it and shrinks back to what
// arrived.
constexpr qsizetype kReadChunk = 64 * 1024;
}

bool LineReader::fill()
{
    // End of input and read errors both set m_ended, and every later call returns false without
    // reading.
    if (m_ended)
        return false;
    // Drop what was handed out before growing, so the buffer holds at most
    // the line in progress plus one chunk.
    if (m_start > 0) {
        m_buffer.remove(0, m_start);
        m_start = 0;
    }
    const qsizetype oldSize = m_buffer.size();
    m_buffer.resize(oldSize + kReadChunk);
    for (;;) {
        const ssize_t got = ::read(m_fd, m_buffer.data() + oldSize, size_t(kReadChunk));
        if (got < 0 && errno == EINTR)
            continue;
        // A negative result counts as zero bytes, so the buffer is back to its old size before
        // input is marked ended.
        m_buffer.resize(oldSize + qMax<ssize_t>(got, 0));
        if (got <= 0) {
            m_ended = true;
            return false;
        }
        return true;
    }
}

std::optional<QByteArray> LineReader::readLine()
{
    for (;;) {
        // Scanning resumes past the bytes already known to hold no LF, so a long line isn't
        // rescanned after each fill. Example: "ab\r\ncd" gives "ab" (the CR dropped) with m_start
        // 4, then "cd" at end of input, then none.
        const qsizetype newline = m_buffer.indexOf('\n', m_start + m_scanned);
        if (newline >= 0) {
            qsizetype end = newline;
            // The guard keeps the CR test inside the current line: an empty line never looks at
            // the previous line's bytes.
            if (end > m_start && m_buffer.at(end - 1) == '\r')
                --end;
            QByteArray line = m_buffer.sliced(m_start, end - m_start);
            m_start = newline + 1;
            m_scanned = 0;
            return line;
        }
        // m_scanned is relative to m_start, so it stays right when fill() drops handed-out bytes
        // and moves m_start to 0.
        m_scanned = m_buffer.size() - m_start;
        if (!fill()) {
            if (m_start >= m_buffer.size())
                return std::nullopt;
            QByteArray last = m_buffer.sliced(m_start);
            m_start = m_buffer.size();
            m_scanned = 0;
            return last;
        }
    }
}

bool LineWriter::writeLine(const QByteArray &line)
{
    const QByteArray out = line + '\n';
    qsizetype written = 0;
    while (written < out.size()) {
        const ssize_t n = ::write(m_fd, out.constData() + written, size_t(out.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes is taken as failure, so the loop can't spin.
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

QCoro::Task<> runStdioLoop(MCPDatabase &db, LineReader &input, LineWriter &output)
{
    while (const std::optional<QByteArray> line = input.readLine()) {
        // Empty lines, a bare CR LF included, are skipped without a reply.
        if (line->isEmpty())
            continue;
        // Lines are read as UTF-8 text: malformed sequences become U+FFFD.
        const QByteArray message = line->isValidUtf8() ? *line : textFromUtf8(*line).toUtf8();
        const std::optional<QByteArray> reply = co_await mcp::handleMessage(message, db);
        // Messages that get no reply write nothing; a refused write ends the loop.
        if (reply && !output.writeLine(*reply))
            co_return;
    }
}

} // namespace velquist
