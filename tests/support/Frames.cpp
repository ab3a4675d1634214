#include "tests/support/Frames.h"

#include "capture/service/picture/FFmpeg.h"
#include "capture/service/drivers/TestPatternDriver.h"
#include "capture/service/drivers/TimeStrip.h"

#include <QDateTime>
#include <linux/videodev2.h>

std::vector<Frame> patternFrames(int count, int width, int height)
{
    std::vector<Frame> frames;
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    for (int i = 0; i < count; ++i)
        frames.push_back(TestPatternDriver::render({V4L2_PIX_FMT_RGB24, width, height, 30}, {}, start + 40 * i));
    return frames;
}

namespace {

constexpr qint64 numberedStart = 1800000000000;

} // namespace

std::vector<Frame> numberedFrames(int first, int count, int width, int height)
{
    // Two seconds apart: whole seconds in their time strips.
    std::vector<Frame> frames;
    constexpr qint64 start = numberedStart;
    for (int i = first; i < first + count; ++i)
        frames.push_back(
            TestPatternDriver::render({V4L2_PIX_FMT_RGB24, width, height, 30}, {}, start + 2000 * qint64(i)));
    return frames;
}

std::optional<int> numberOf(const QImage &picture)
{
    const std::optional<qint64> taken = TimeStrip::read(picture);
    if (!taken || *taken < numberedStart || (*taken - numberedStart) % 2000)
        return std::nullopt;
    return int((*taken - numberedStart) / 2000);
}

QImage pictureOf(const Frame &frame)
{
    const AVFrame &p = frame.picture();
    return QImage(p.data[0], p.width, p.height, p.linesize[0], QImage::Format_RGB888).copy();
}

std::vector<EncodedFrame> encodeFrames(const EncoderSettings &settings, const std::vector<Frame> &frames,
                                       StreamFormat *format)
{
    std::vector<EncodedFrame> encoded;
    std::unique_ptr<FrameEncoder> encoder = createEncoder(settings).valueOr(nullptr);
    if (!encoder)
        return encoded;
    for (const Frame &frame : frames)
        encoder->encode(frame, encoded, nullptr);
    encoder->flush(encoded, nullptr);
    *format = encoder->format();
    return encoded;
}
