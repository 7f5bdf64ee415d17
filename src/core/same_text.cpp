// SPDX-License-Identifier: MIT
#include "core/same_text.h"

namespace velquist {

bool sameText(const QString &a, const QString &b)
{
    // Identical texts are settled by the cheap test, without normalising either.
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

} // namespace velquist
