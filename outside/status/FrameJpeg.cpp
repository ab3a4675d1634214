/*
 * Makes the page's JPEG by the cheapest way open: nothing for a frame that is null or cannot be
 * made, the frame's own JPEG unchanged at any width, else a scaled picture encoded at quality 85.
 */
#include "outside/status/FrameJpeg.h"

#include "capture/service/picture/ImageScaler.h"

#include <QBuffer>
#include <QImageWriter>

namespace {

constexpr int widest = 1280;

} // namespace

QByteArray frameJpeg(const Frame &frame)
{
    if (frame.isNull() || !frame.make())
        return {};
    if (!frame.jpeg().isEmpty())
        return frame.jpeg();
    QSize size(frame.width(), frame.height());
    // 1920x1080 becomes 1280x720. The product is taken in 64 bits so it cannot overflow, and a
    // very flat picture keeps at least one row.
    if (size.width() > widest)
        size = QSize(widest, std::max(1, int(qint64(size.height()) * widest / size.width())));
    ImageScaler scaler;
    const QImage image = scaler.toImage(frame.picture(), size);
    if (image.isNull())
        return {};
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(85);
    if (!writer.write(image))
        return {};
    return jpeg;
}
