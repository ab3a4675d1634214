#include "bench/CameraFrames.h"

#include "capture/service/drivers/TestPatternDriver.h"

#include <QRandomGenerator>
#include <linux/videodev2.h>

std::vector<Frame> cameraLikeFrames(int width, int height, int count)
{
    std::vector<Frame> frames;
    QRandomGenerator noise(42);
    for (int i = 0; i < count; ++i) {
        const Frame clean = TestPatternDriver::render({V4L2_PIX_FMT_RGB24, width, height, 30}, {}, 1'700'000'000'000 + 40 * i);
        AVFramePtr noisy(av_frame_clone(&clean.picture()));
        av_frame_make_writable(noisy.get());
        for (int y = 0; y < height; ++y) {
            uint8_t *row = noisy->data[0] + qsizetype(y) * noisy->linesize[0];
            for (int x = 0; x < width * 3; ++x)
                row[x] = uint8_t(std::clamp(int(row[x]) + int(noise.bounded(17)) - 8, 0, 255));
        }
        frames.emplace_back(std::move(noisy), clean.takenMsSinceEpoch());
    }
    return frames;
}
