#include "bench/CameraFrames.h"

#include "capture/service/picture/FFmpeg.h"
#include "capture/service/drivers/TestPatternDriver.h"

#include <QFile>
#include <QRandomGenerator>
#include <functional>
#include <linux/videodev2.h>

namespace {

// Hands each frame over in turn, so that a long series need not fit in memory.
void makeCameraLikeFrames(int width, int height, int count, const std::function<void(Frame)> &take, int noiseAmplitude = 8)
{
    QRandomGenerator noise(42);
    for (int i = 0; i < count; ++i) {
        const Frame clean = TestPatternDriver::render({V4L2_PIX_FMT_RGB24, width, height, 30}, {}, 1'700'000'000'000 + 40 * i);
        AVFramePtr noisy(av_frame_clone(&clean.picture()));
        av_frame_make_writable(noisy.get());
        for (int y = 0; y < height; ++y) {
            uint8_t *row = noisy->data[0] + qsizetype(y) * noisy->linesize[0];
            for (int x = 0; x < width * 3; ++x)
                row[x] = uint8_t(std::clamp(int(row[x]) + int(noise.bounded(2 * noiseAmplitude + 1)) - noiseAmplitude,
                                            0, 255));
        }
        take(Frame(std::move(noisy), clean.takenMsSinceEpoch()));
    }
}

} // namespace

std::vector<Frame> cameraLikeFrames(int width, int height, int count)
{
    std::vector<Frame> frames;
    makeCameraLikeFrames(width, height, count, [&](Frame frame) { frames.push_back(std::move(frame)); });
    return frames;
}

bool writeCameraLikeFrames(const QString &path, int width, int height, int count, bool noise)
{
    QFile file(path);
    if (!file.open(QIODevice::NewOnly))
        return false;
    bool written = true;
    makeCameraLikeFrames(width, height, count, [&](const Frame &frame) {
        const AVFrame &p = frame.picture();
        for (int y = 0; y < height; ++y)
            written = written && file.write(reinterpret_cast<const char *>(p.data[0] + qsizetype(y) * p.linesize[0]),
                                            qint64(width) * 3) == qint64(width) * 3;
    }, noise ? 8 : 0);
    return written && file.flush();
}
