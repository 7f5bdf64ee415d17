// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <cstdio>

namespace velquist {

// One diagnostic line on standard output ("CloudReg: ...", "LocalListener
// failed to start: ...", "App observation error: ..."), written whole and
// flushed so lines from several places never interleave mid-line.
inline void writeConsoleLine(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace velquist
