/*
 * Turns a built-in resource into an image: the letters "RGBA", width and height as little-endian
 * 32-bit numbers, then the pixels.
 */
#include "ui/RawPicture.h"

#include <QResource>
#include <QtEndian>

QImage rawPicture(const QString &resource)
{
    const QByteArray bytes = QResource(resource).uncompressedData();
    if (bytes.size() < 12 || !bytes.startsWith("RGBA"))
        return {};
    const auto width = qFromLittleEndian<quint32>(bytes.constData() + 4);
    const auto height = qFromLittleEndian<quint32>(bytes.constData() + 8);
    // A 2 x 2 picture must be exactly 12 + 16 = 28 bytes.
    if (width == 0 || height == 0 || width > 4096 || height > 4096 ||
        bytes.size() != 12 + qsizetype(width) * qsizetype(height) * 4)
        return {};
    // The QImage only wraps the local bytes, so it is copied before they go.
    return QImage(reinterpret_cast<const uchar *>(bytes.constData()) + 12, int(width), int(height), int(width) * 4,
                  QImage::Format_RGBA8888)
        .copy();
}
