// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace velquist {

// Text equality that ignores differences of Unicode normalisation only:
// canonically equivalent texts ("é" precomposed or combined) are equal.
bool sameText(const QString &a, const QString &b);

} // namespace velquist
