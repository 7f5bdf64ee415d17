// SPDX-License-Identifier: MIT
#include "core/json_highlight.h"

#include <QRegularExpression>
#include <QSet>

#include <vector>

namespace velquist {

namespace {

// \d, \s and \b follow Unicode, as the platform's regular expressions do:
// non-ASCII digits, spaces and letters count as such.
constexpr auto kOptions = QRegularExpression::UseUnicodePropertiesOption;

const QRegularExpression &keyPattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"("[^"\\]*(?:\\.[^"\\]*)*"\s*:)"), kOptions);
    return pattern;
}

const QRegularExpression &stringPattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"("[^"\\]*(?:\\.[^"\\]*)*")"), kOptions);
    return pattern;
}

const QRegularExpression &numberPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral(R"((?<=[\s,\[\{:])(-?\d+\.?\d*(?:[eE][+-]?\d+)?)(?=[\s,\]\}]))"), kOptions);
    return pattern;
}

const QRegularExpression &booleanPattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"(\b(true|false)\b)"), kOptions);
    return pattern;
}

const QRegularExpression &nullPattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"(\bnull\b)"), kOptions);
    return pattern;
}

void paint(std::vector<JsonRole> &roles, qsizetype start, qsizetype length, JsonRole role)
{
    for (qsizetype i = start; i < start + length; ++i)
        roles[size_t(i)] = role;
}

} // namespace

QList<JsonRoleRange> highlightJSON(const QString &text)
{
    std::vector<JsonRole> roles(size_t(text.size()), JsonRole::plain);

    QSet<qsizetype> keyStarts;
    for (auto it = keyPattern().globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        keyStarts.insert(match.capturedStart());
        paint(roles, match.capturedStart(), match.capturedLength() - 1, JsonRole::key);
    }
    for (auto it = stringPattern().globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        if (!keyStarts.contains(match.capturedStart()))
            paint(roles, match.capturedStart(), match.capturedLength(), JsonRole::string);
    }
    for (auto it = numberPattern().globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        paint(roles, match.capturedStart(), match.capturedLength(), JsonRole::number);
    }
    for (auto it = booleanPattern().globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        paint(roles, match.capturedStart(), match.capturedLength(), JsonRole::boolean);
    }
    for (auto it = nullPattern().globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        paint(roles, match.capturedStart(), match.capturedLength(), JsonRole::null);
    }

    QList<JsonRoleRange> ranges;
    for (qsizetype i = 0; i < text.size();) {
        const JsonRole role = roles[size_t(i)];
        qsizetype end = i + 1;
        while (end < text.size() && roles[size_t(end)] == role)
            ++end;
        if (role != JsonRole::plain)
            ranges.append({i, end - i, role});
        i = end;
    }
    return ranges;
}

} // namespace velquist
