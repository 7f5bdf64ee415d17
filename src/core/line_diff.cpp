// SPDX-License-Identifier: MIT
#include "core/line_diff.h"

#include <QHash>

#include <cstdint>
#include <limits>
#include <vector>

namespace velquist {

QString DiffLine::prefix() const
{
    switch (kind) {
    case Kind::unchanged:
        return QStringLiteral(" ");
    case Kind::added:
        return QStringLiteral("+");
    case Kind::removed:
        return QString(QChar(0x2212));
    }
    return {};
}

QStringList diffInputLines(const QString &text)
{
    return text.split(QLatin1Char('\n'), Qt::KeepEmptyParts);
}

namespace {

// Below U+0300 no character composes or decomposes, so most lines need no
// normalisation to compare up to canonical equivalence.
QString comparisonForm(const QString &line)
{
    for (QChar c : line) {
        if (c.unicode() >= 0x300)
            return line.normalized(QString::NormalizationForm_C);
    }
    return line;
}

// Both sides as small integers, equal exactly when the lines are equivalent,
// so the table compares integers instead of texts.
struct LineIds
{
    std::vector<int> oldIds;
    std::vector<int> newIds;
};

LineIds lineIds(const QStringList &oldLines, const QStringList &newLines)
{
    QHash<QString, int> ids;
    auto idOf = [&ids](const QString &line) {
        QString key = comparisonForm(line);
        const auto found = ids.constFind(key);
        if (found != ids.constEnd())
            return *found;
        const int next = int(ids.size());
        ids.insert(std::move(key), next);
        return next;
    };
    LineIds result;
    result.oldIds.reserve(oldLines.size());
    result.newIds.reserve(newLines.size());
    for (const QString &line : oldLines)
        result.oldIds.push_back(idOf(line));
    for (const QString &line : newLines)
        result.newIds.push_back(idOf(line));
    return result;
}

// The table walk over old[oldBegin, oldBegin + m) and new[newBegin, newBegin
// + n), appending to `reversed` from the end backwards.
template<typename Cell>
void tableDiff(const LineIds &ids, qsizetype oldBegin, qsizetype m, qsizetype newBegin, qsizetype n,
               const QStringList &oldLines, const QStringList &newLines, QList<DiffLine> &reversed)
{
    const qsizetype width = n + 1;
    std::vector<Cell> table(size_t((m + 1) * width), 0);
    auto cell = [&](qsizetype i, qsizetype j) -> Cell & { return table[size_t(i * width + j)]; };
    auto same = [&](qsizetype i, qsizetype j) {
        return ids.oldIds[size_t(oldBegin + i)] == ids.newIds[size_t(newBegin + j)];
    };
    for (qsizetype i = 1; i <= m; ++i) {
        for (qsizetype j = 1; j <= n; ++j)
            cell(i, j) = same(i - 1, j - 1) ? Cell(cell(i - 1, j - 1) + 1) : std::max(cell(i - 1, j), cell(i, j - 1));
    }
    qsizetype i = m;
    qsizetype j = n;
    while (i > 0 || j > 0) {
        if (i > 0 && j > 0 && same(i - 1, j - 1)) {
            reversed.append({DiffLine::Kind::unchanged, oldLines[oldBegin + i - 1]});
            --i;
            --j;
        } else if (j > 0 && (i == 0 || cell(i, j - 1) >= cell(i - 1, j))) {
            reversed.append({DiffLine::Kind::added, newLines[newBegin + j - 1]});
            --j;
        } else {
            reversed.append({DiffLine::Kind::removed, oldLines[oldBegin + i - 1]});
            --i;
        }
    }
}

bool fitsTable(qsizetype m, qsizetype n, qint64 maxTableCells)
{
    return (qint64(m) + 1) * (qint64(n) + 1) <= maxTableCells;
}

void tableDiff(const LineIds &ids, qsizetype oldBegin, qsizetype m, qsizetype newBegin, qsizetype n,
               const QStringList &oldLines, const QStringList &newLines, QList<DiffLine> &reversed)
{
    // A cell never exceeds the shorter side's line count.
    if (std::min(m, n) < std::numeric_limits<std::uint16_t>::max())
        tableDiff<std::uint16_t>(ids, oldBegin, m, newBegin, n, oldLines, newLines, reversed);
    else
        tableDiff<std::uint32_t>(ids, oldBegin, m, newBegin, n, oldLines, newLines, reversed);
}

} // namespace

LineDiff computeDiff(const QStringList &oldLines, const QStringList &newLines, qint64 maxTableCells)
{
    const LineIds ids = lineIds(oldLines, newLines);
    qsizetype m = oldLines.size();
    qsizetype n = newLines.size();
    LineDiff result;
    QList<DiffLine> reversed;

    // The walk back takes equal last lines before it looks at the table, so
    // matching the common end first gives the same result with a smaller table.
    while (m > 0 && n > 0 && ids.oldIds[size_t(m - 1)] == ids.newIds[size_t(n - 1)]) {
        reversed.append({DiffLine::Kind::unchanged, oldLines[m - 1]});
        --m;
        --n;
    }

    if (fitsTable(m, n, maxTableCells)) {
        tableDiff(ids, 0, m, 0, n, oldLines, newLines, reversed);
    } else {
        // Too large for the exact walk: keep the common start as well and
        // compare only the changed middle, or show it whole.
        qsizetype common = 0;
        while (common < m && common < n && ids.oldIds[size_t(common)] == ids.newIds[size_t(common)])
            ++common;
        const qsizetype oldMiddle = m - common;
        const qsizetype newMiddle = n - common;
        if (fitsTable(oldMiddle, newMiddle, maxTableCells)) {
            tableDiff(ids, common, oldMiddle, common, newMiddle, oldLines, newLines, reversed);
        } else {
            result.isCoarse = true;
            for (qsizetype j = n; j > common; --j)
                reversed.append({DiffLine::Kind::added, newLines[j - 1]});
            for (qsizetype i = m; i > common; --i)
                reversed.append({DiffLine::Kind::removed, oldLines[i - 1]});
        }
        for (qsizetype k = common; k > 0; --k)
            reversed.append({DiffLine::Kind::unchanged, oldLines[k - 1]});
    }

    result.lines.reserve(reversed.size());
    for (auto it = reversed.crbegin(); it != reversed.crend(); ++it)
        result.lines.append(*it);
    return result;
}

} // namespace velquist
