// SPDX-License-Identifier: MIT
#pragma once

#include "core/header_json.h"

#include <QString>

namespace velquist {

// The outcome of one forward. statusCode is -1 when no HTTP response came;
// responseBody then holds the describing text and responseHeaders is empty.
struct ForwardResult
{
    qint64 statusCode = -1;
    QString responseBody;
    HeaderMap responseHeaders;
};

} // namespace velquist
