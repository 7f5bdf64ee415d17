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

} // namespace velquist
