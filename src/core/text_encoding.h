// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace velquist {

// What strict decoding does with a byte order mark at the very start.
enum class ByteOrderMark {
    keep, // becomes U+FEFF, so text written back keeps it
    drop,
};

// The text the bytes spell when they are valid UTF-8, otherwise nothing:
// any malformed, overlong or truncated sequence, or an encoded surrogate,
// fails the whole input instead of becoming U+FFFD.
std::optional<QString> decodeStrictUtf8(QByteArrayView bytes, ByteOrderMark byteOrderMark);

// UTF-8 to text like QString::fromUtf8 (a malformed sequence becomes U+FFFD),
// except that a leading U+FEFF is kept: fromUtf8 drops it, and stored or
// received text must come back byte for byte (a signature may cover it).
QString textFromUtf8(QByteArrayView bytes);

} // namespace velquist
