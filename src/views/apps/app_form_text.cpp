// SPDX-License-Identifier: MIT
#include "views/apps/app_form_text.h"

#include "core/app_slug.h"

#include <QCoreApplication>
#include <QUrl>

#include <algorithm>

namespace velquist {

namespace AppFormText {

namespace {

// The test used by trimSpacesAndTabs: a tab or any character in Unicode's space-separator
// category, so line feeds, carriage returns and U+0085 are kept.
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
        // Tab, U+000A to U+000D and U+0085 are control characters rather than separators, so they
        // are matched by value here.
        return c == U'\t' || (c >= 0x0A && c <= 0x0D) || c == 0x85;
    }
}

// All characters here are in the BMP, so one QChar is one code point.
template<typename Predicate>
QString trimmed(const QString &text, Predicate drop)
{
    // Each end is walked inward while the predicate drops the character. If every character is
    // dropped, begin meets end and the result is empty. For example, " \tab\n" trimmed with
    // isSpaceOrTab gives "ab\n".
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

std::optional<QString> forwardingURLProblem(const QString &url)
{
    const auto tr = [](const char *text) { return QCoreApplication::translate("AppFormText", text); };
    // A blank anywhere in the URL, not only at its ends, is reported before any parsing, so it
    // always gets the message about spaces.
    const auto hasBlank = std::any_of(url.cbegin(), url.cend(), [](QChar c) { return c.isSpace(); });
    if (hasBlank)
        return tr("The forwarding URL can't contain spaces.");
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (scheme != u"http" && scheme != u"https") {
        return tr("The forwarding URL must be a full address starting with http:// or https://, e.g. "
                  "http://localhost:3000/webhooks");
    }
    if (!parsed.isValid())
        return tr("The forwarding URL is not a valid address.");
    if (parsed.host().isEmpty())
        return tr("The forwarding URL needs a host after \"%1://\", e.g. http://localhost:3000/webhooks").arg(scheme);
    return std::nullopt;
}

QString localListenURL(const QString &slug)
{
    // The port is fixed. The slug is appended without percent-encoding.
    return QStringLiteral("http://localhost:8747/") + slug;
}

} // namespace AppFormText

} // namespace velquist
