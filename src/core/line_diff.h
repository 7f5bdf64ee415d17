// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace velquist {

// One line of a body diff, in display order.
struct DiffLine
{
    enum class Kind { unchanged, added, removed };

    Kind kind = Kind::unchanged;
    QString text; // without its line break

    // The marker column: " ", "+" or U+2212 MINUS SIGN.
    QString prefix() const;

    friend bool operator==(const DiffLine &, const DiffLine &) = default;
};

// About 50 ms and 32 MiB at most for the table (see bench/inspector).
inline constexpr qint64 defaultMaxDiffTableCells = 16'000'000;

struct LineDiff
{
    QList<DiffLine> lines;
    // True when the inputs were too large for the full comparison table: the
    // common lines at both ends are still matched exactly, but a changed
    // middle too large to compare is shown as removed, then added, as a whole.
    bool isCoarse = false;
};

// Splits at every "\n", keeping empty pieces, so the result is never empty.
QStringList diffInputLines(const QString &text);

// Longest-common-subsequence diff over lines. Walking back from the end,
// equal lines are taken first and, on equal cells, the added line is
// preferred, so a replaced line shows removed first and added right after.
// Lines compare as text up to canonical equivalence, with nothing trimmed
// or case-folded.
//
// The table has one cell per pair of lines; beyond `maxTableCells` it is not
// built (see LineDiff::isCoarse). Inputs within the bound get the exact
// result of the full table.
LineDiff computeDiff(const QStringList &oldLines, const QStringList &newLines,
                     qint64 maxTableCells = defaultMaxDiffTableCells);

} // namespace velquist
