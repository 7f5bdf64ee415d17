// SPDX-License-Identifier: MIT
#include "views/apps/app_form_text.h"

#include "core/app_slug.h"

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

} // namespace

QString slugFromName(const QString &name)
{
    return appSlugFromName(name);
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
