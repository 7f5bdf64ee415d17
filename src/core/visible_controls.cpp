// SPDX-License-Identifier: MIT
#include "core/visible_controls.h"

#include <algorithm>

namespace velquist {

// Every code point this tests lies below U+FFFF, so one UTF-16 unit is enough and no surrogate
// pair ever needs joining.
bool isInvisibleControl(char16_t unit)
{
    return unit <= 0x1F || (unit >= 0x7F && unit <= 0x9F) || unit == 0x061C || unit == 0x200E || unit == 0x200F
        || (unit >= 0x202A && unit <= 0x202E) || (unit >= 0x2066 && unit <= 0x2069);
}

QString withVisibleControls(const QString &text)
{
    const auto first =
        std::find_if(text.cbegin(), text.cend(), [](QChar c) { return isInvisibleControl(c.unicode()); });
    if (first == text.cend())
        return text;
    QString shown;
    // The extra 16 units leave room for a few escapes only; each escape takes six units in place
    // of one, so text with many controls still grows while appending.
    shown.reserve(text.size() + 16);
    shown.append(QStringView(text.cbegin(), first));
    for (auto it = first; it != text.cend(); ++it) {
        const char16_t unit = it->unicode();
        if (!isInvisibleControl(unit)) {
            shown.append(*it);
            continue;
        }
        shown.append(QLatin1String("\\u"));
        shown.append(QString::number(unit, 16).toUpper().rightJustified(4, u'0'));
    }
    return shown;
}

} // namespace velquist
