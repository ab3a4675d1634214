#include "tests/support/Frames.h"

#include "capture/service/picture/FFmpeg.h"
#include "capture/service/drivers/TestPatternDriver.h"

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

QImage pictureOf(const Frame &frame)
{
    const AVFrame &p = frame.picture();
    return QImage(p.data[0], p.width, p.height, p.linesize[0], QImage::Format_RGB888).copy();
}

std::vector<EncodedFrame> encodeFrames(const EncoderSettings &settings, const std::vector<Frame> &frames,
                                       StreamFormat *format)
{
    std::vector<EncodedFrame> encoded;
    std::unique_ptr<FrameEncoder> encoder = createEncoder(settings, nullptr);
    if (!encoder)
        return encoded;
    for (const Frame &frame : frames)
        encoder->encode(frame, encoded, nullptr);
    encoder->flush(encoded, nullptr);
    *format = encoder->format();
    return encoded;
}
