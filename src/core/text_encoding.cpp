#include "core/text_encoding.h"

#include <QStringDecoder>

namespace velquist {

std::optional<QString> decodeStrictUtf8(QByteArrayView bytes, ByteOrderMark byteOrderMark)
{
    QStringDecoder::Flags flags = QStringDecoder::Flag::Stateless;
    if (byteOrderMark == ByteOrderMark::keep)
        flags |= QStringDecoder::Flag::ConvertInitialBom;
    QStringDecoder decoder(QStringDecoder::Utf8, flags);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString textFromUtf8(QByteArrayView bytes)
{
    if (!bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes);
    QStringDecoder decoder(
        QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

} // namespace velquist
