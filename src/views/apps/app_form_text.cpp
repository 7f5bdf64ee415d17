// SPDX-License-Identifier: MIT
#include "views/apps/app_form_text.h"

#include <QTextBoundaryFinder>

namespace velquist {

namespace AppFormText {

namespace {

bool isSpaceOrTab(char32_t c)
{
    return c == U'\t' || QChar::category(c) == QChar::Separator_Space;
}

bool isWhitespaceOrNewline(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return c == U'\t' || (c >= 0x0A && c <= 0x0D) || c == 0x85;
    }
}

// All characters here are in the BMP, so one QChar is one code point.
template<typename Predicate>
QString trimmed(const QString &text, Predicate drop)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && drop(text.at(begin).unicode()))
        ++begin;
    while (end > begin && drop(text.at(end - 1).unicode()))
        --end;
    return text.mid(begin, end - begin);
}

bool keepsCharacter(QStringView character)
{
    if (character == u"-")
        return true;
    // A character counts by its first code point, so a letter with
    // combining marks stays whole.
    if (character.isEmpty())
        return false;
    char32_t first = character.front().unicode();
    if (character.size() > 1 && character.at(0).isHighSurrogate() && character.at(1).isLowSurrogate())
        first = QChar::surrogateToUcs4(character.at(0), character.at(1));
    switch (QChar::category(first)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

} // namespace

QString slugFromName(const QString &name)
{
    QString text = name.toLower();
    text.replace(u' ', u'-');

    QString slug;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        const QStringView character = QStringView(text).mid(start, end - start);
        if (keepsCharacter(character))
            slug += character;
        start = end;
    }
    return slug;
}

QString trimSpacesAndTabs(const QString &text)
{
    return trimmed(text, isSpaceOrTab);
}

QString trimWhitespaceAndNewlines(const QString &text)
{
    return trimmed(text, isWhitespaceOrNewline);
}

QString localListenURL(const QString &slug)
{
    return QStringLiteral("http://localhost:8747/") + slug;
}

} // namespace AppFormText

} // namespace velquist
