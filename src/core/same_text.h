// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <optional>

namespace velquist {

// Text equality that ignores differences of Unicode normalisation only:
// canonically equivalent texts ("é" precomposed or combined) are equal.
bool sameText(const QString &a, const QString &b);
// The same for texts that may be absent: two absent texts are the same.
bool sameText(const std::optional<QString> &a, const std::optional<QString> &b);

} // namespace velquist
