// SPDX-License-Identifier: MIT
// bench_json_highlight: the JSON highlighter on the bodies that froze the
// detail pane, against the five regular-expression passes it replaced (kept
// here as they were). Prints milliseconds (best of three) and the number of
// coloured runs each finds.

#include "core/json_highlight.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>

#include <cstdio>
#include <functional>
#include <vector>

using namespace velquist;

namespace {

// The highlighter as it was: five passes of QRegularExpression.
QList<JsonRoleRange> regexHighlight(const QString &text)
{
    // The patterns are static, so only the first call compiles them. bestOf3 keeps the fastest
    // run, so compile time is not counted.
    const auto options = QRegularExpression::UseUnicodePropertiesOption;
    static const QRegularExpression key(QStringLiteral("\"[^\"\\\\]*(?:\\\\.[^\"\\\\]*)*\"\\s*:"), options);
    static const QRegularExpression string(QStringLiteral("\"[^\"\\\\]*(?:\\\\.[^\"\\\\]*)*\""), options);
    static const QRegularExpression number(
        QStringLiteral("(?<=[\\s,\\[\\{:])(-?\\d+\\.?\\d*(?:[eE][+-]?\\d+)?)(?=[\\s,\\]\\}])"), options);
    static const QRegularExpression boolean(QStringLiteral("\\b(true|false)\\b"), options);
    static const QRegularExpression null(QStringLiteral("\\bnull\\b"), options);
    // Each UTF-16 unit holds one role, starting as plain. Passes run in order and later ones
    // overwrite earlier ones.
    std::vector<JsonRole> roles(size_t(text.size()), JsonRole::plain);
    auto paint = [&](qsizetype start, qsizetype length, JsonRole role) {
        std::fill(roles.begin() + start, roles.begin() + start + length, role);
    };
    // A key match and the string match for the same text start at the same position. The string
    // pass skips those starts, so keys keep their role.
    QSet<qsizetype> keyStarts;
    for (auto it = key.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        keyStarts.insert(match.capturedStart());
        // The length minus one drops the colon; any whitespace before it stays painted as key.
        paint(match.capturedStart(), match.capturedLength() - 1, JsonRole::key);
    }
    for (auto it = string.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        if (!keyStarts.contains(match.capturedStart()))
            paint(match.capturedStart(), match.capturedLength(), JsonRole::string);
    }
    for (const auto &[pattern, role] :
         {std::pair{&number, JsonRole::number}, {&boolean, JsonRole::boolean}, {&null, JsonRole::null}}) {
        for (auto it = pattern->globalMatch(text); it.hasNext();) {
            const auto match = it.next();
            paint(match.capturedStart(), match.capturedLength(), role);
        }
    }
    QList<JsonRoleRange> ranges;
    // Runs of equal roles become ranges, and plain runs are dropped. Roles key key key plain
    // string string give (0,3,key) and (4,2,string).
    for (qsizetype i = 0; i < text.size();) {
        qsizetype end = i + 1;
        while (end < text.size() && roles[size_t(end)] == roles[size_t(i)])
            ++end;
        if (roles[size_t(i)] != JsonRole::plain)
            ranges.append({i, end - i, roles[size_t(i)]});
        i = end;
    }
    return ranges;
}

// Five-line objects are repeated until the size is reached. A closing empty object follows so the
// last comma is valid. lineEnd lets the same text be built with CRLF.
QString prettyJson(qsizetype size, const QString &lineEnd)
{
    QString text = QStringLiteral("[") + lineEnd;
    for (int i = 0; text.size() < size; ++i) {
        text += QStringLiteral("  {") + lineEnd;
        text += QStringLiteral("    \"id\" : \"evt_%1\",").arg(i) + lineEnd;
        text += QStringLiteral("    \"amount\" : %1,").arg(i * 7) + lineEnd;
        text += QStringLiteral("    \"paid\" : true,") + lineEnd;
        text += QStringLiteral("    \"note\" : null") + lineEnd;
        text += QStringLiteral("  },") + lineEnd;
    }
    return text + QStringLiteral("  {}") + lineEnd + QStringLiteral("]");
}

// ranges is left holding the count from the last of the three runs.
double bestOf3(const std::function<qsizetype()> &run, qsizetype &ranges)
{
    double best = 1e300;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer timer;
        timer.start();
        ranges = run();
        best = std::min(best, double(timer.nsecsElapsed()) / 1e6);
    }
    return best;
}

} // namespace

int main()
{
    struct Case
    {
        const char *name;
        QString text;
    };
    // This is 1 MiB of plain text with no quotes, braces or keywords.
    QString oneLine;
    while (oneLine.size() < 1024 * 1024)
        oneLine += QStringLiteral("lorem ipsum dolor sit amet 42, ");
    // Each "\\\"" adds a backslash and a quote, so the string holds 100,000 characters of escapes
    // before the key "b".
    const QString escapes =
        QStringLiteral("{\"a\":\"") + QStringLiteral("\\\"").repeated(50000) + QStringLiteral("\",\"b\":true}");
    const std::vector<Case> cases{
        {"8 MiB pretty-printed JSON", prettyJson(8 * 1024 * 1024, QStringLiteral("\n"))},
        {"1 MiB pretty-printed JSON, CRLF", prettyJson(1024 * 1024, QStringLiteral("\r\n"))},
        {"1 MiB one line of text", oneLine},
        {"100,000-level nested array", QStringLiteral("[").repeated(100000) + QStringLiteral("]").repeated(100000)},
        {"a string of 50,000 escapes, then a key", escapes},
    };
    std::printf("%-42s %22s %22s\n", "body", "regular expressions", "one scan");
    for (const Case &c : cases) {
        qsizetype before = 0;
        qsizetype after = 0;
        const double regexMs = bestOf3([&] { return regexHighlight(c.text).size(); }, before);
        const double scanMs = bestOf3([&] { return highlightJSON(c.text).size(); }, after);
        // Both run counts are printed so the two highlighters can be compared by what they colour
        // as well as by time.
        std::printf("%-42s %10.1f ms %6lld runs %10.1f ms %6lld runs\n", c.name, regexMs, qlonglong(before), scanMs,
                    qlonglong(after));
    }
    return 0;
}
