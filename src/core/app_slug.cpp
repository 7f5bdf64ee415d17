// SPDX-License-Identifier: MIT
#include "core/app_slug.h"

#include "core/character_cut.h"

namespace velquist {

namespace {

// Judges a character by its first code point only, so a letter followed by combining marks is kept
// together with them.
bool keepsCharacter(QStringView character)
{
    if (character == u"-")
        return true;
    char32_t first = character.front().unicode();
    // A surrogate pair is joined first, so a letter outside the BMP gets its real category instead
    // of a surrogate one.
    if (character.size() > 1 && character[0].isHighSurrogate() && character[1].isLowSurrogate())
        first = QChar::surrogateToUcs4(character[0], character[1]);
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

QString appSlugFromName(const QString &name)
{
    QString text = name.toLower();
    // Other whitespace, such as a tab, is dropped below. For example, "My App!" becomes "my-app".
    text.replace(u' ', u'-');
    QString slug;
    slug.reserve(text.size());
    forEachCharacter(text, [&](QStringView character) {
        if (keepsCharacter(character))
            slug += character;
    });
    return slug;
}

} // namespace velquist
