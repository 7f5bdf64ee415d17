// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QCoroTask>

#include <optional>

namespace velquist {

class MCPDatabase;

// Reads lines from a file descriptor with plain blocking reads, so lines of
// any length come whole. The ending (LF or CR LF) is removed; a last line
// without LF still counts.
class LineReader
{
public:
    explicit LineReader(int fd) : m_fd(fd) {}

    // The next line, or none at end of input (or on a read error).
    std::optional<QByteArray> readLine();

private:
    bool fill();

    int m_fd;
    QByteArray m_buffer;
    qsizetype m_start = 0; // first byte not yet handed out
    qsizetype m_scanned = 0; // bytes from m_start known to hold no LF
    bool m_ended = false;
};

// Writes whole lines to a file descriptor.
class LineWriter
{
public:
    explicit LineWriter(int fd) : m_fd(fd) {}

    // Writes `line` and a line feed; false once the descriptor refuses a write
    // (for example, the reader closed its end of the pipe).
    bool writeLine(const QByteArray &line);

private:
    int m_fd;
};

// Reads, handles and answers one message at a time, in input order, until
// input ends or output can no longer be written. Never throws.
QCoro::Task<> runStdioLoop(MCPDatabase &db, LineReader &input, LineWriter &output);

} // namespace velquist
