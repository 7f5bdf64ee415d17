// SPDX-License-Identifier: MIT
#include "core/text_encoding.h"

#include <QStringDecoder>

namespace velquist {

std::optional<QString> decodeStrictUtf8(QByteArrayView bytes, ByteOrderMark byteOrderMark)
{
    // Validating first and converting with fromUtf8 is some forty times
    // faster than a stateless QStringDecoder on large input, with the same
    // verdict (both refuse overlong forms, surrogates and truncation).
    if (!bytes.isValidUtf8())
        return std::nullopt;
    // fromUtf8 drops one leading mark; put it back when it is to be kept.
    QString text = QString::fromUtf8(bytes);
    if (byteOrderMark == ByteOrderMark::keep && bytes.startsWith("\xEF\xBB\xBF"))
        text.prepend(QChar(0xFEFF));
    return text;
}

QString textFromUtf8(QByteArrayView bytes)
{
    if (!bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes);
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

} // namespace velquist
