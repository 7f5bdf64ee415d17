// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <optional>

namespace velquist {

// The text rules of the app sheets.
namespace AppFormText {

// The slug of a new app, from its name as typed: lower-cased, each space
// (U+0020) turned into "-", then only letters, numbers and "-" kept, judged
// per user-perceived character. May be empty, start or end with "-" or hold
// several in a row.
QString slugFromName(const QString &name);

// Trims Unicode space separators and tabs from both ends, not line breaks.
QString trimSpacesAndTabs(const QString &text);
// Trims white space and line breaks from both ends: the separator
// categories, tab, U+000A to U+000D and U+0085.
QString trimWhitespaceAndNewlines(const QString &text);

// Why a forwarding URL (trimmed already) cannot be forwarded to: it must be
// an absolute http or https URL with a host. None when it can.
std::optional<QString> forwardingURLProblem(const QString &url);

// "http://localhost:8747/" followed by the slug, nothing escaped.
QString localListenURL(const QString &slug);

} // namespace AppFormText

} // namespace velquist
