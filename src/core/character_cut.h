// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringView>

#include <functional>

namespace velquist {

// Cuts of text count characters as the user sees them (grapheme clusters),
// never bytes or UTF-16 units, so no cut splits a character. Only the text
// near a cut is analysed, so a cut costs little however long the text is.

// The first `count` characters of `text`, or all of it when it is shorter.
QString firstCharacters(const QString &text, qsizetype count);

// The part of `text` that runs from `before` characters ahead of position
// `from` to `after` characters past position `to` (UTF-16 positions, from <=
// to), clamped to the start and end of the text.
QString charactersAround(const QString &text, qsizetype from, qsizetype to, qsizetype before, qsizetype after);

// Calls `visit` with each character of `text`, in order. `visit` must not
// cut other text on the same thread meanwhile (the cuts share one iterator).
void forEachCharacter(const QString &text, const std::function<void(QStringView)> &visit);

} // namespace velquist
