// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>

namespace velquist {

// The one JSON string writer: the text in double quotes, escaped as
// QJsonDocument escapes it. Quote, backslash and the C0 controls are escaped
// (\b \f \n \r \t, else \u00xx); everything else is written as UTF-8 as it
// is, "/" included (the stored header form's "\/" is escapeSlashes' job). A
// lone surrogate, which has no UTF-8 form, is written as \uxxxx.

// The bytes the quoted string takes, so callers can make room once.
qsizetype jsonStringLength(QStringView text);
// `utf8` must be valid UTF-8 already.
qsizetype jsonStringLength(QByteArrayView utf8);

// Writes the quoted string at `to`, which has jsonStringLength() bytes of
// room, and returns the end of what it wrote.
char *writeJsonString(char *to, QStringView text);
char *writeJsonString(char *to, QByteArrayView utf8);

void appendJsonString(QByteArray &out, QStringView text);
void appendJsonString(QByteArray &out, QByteArrayView utf8);

} // namespace velquist
