// What a time lapse costs on the disk: the capture file's bytes per frame,
// headers and index included, for each encoder at 720p and 1080p, of the
// test pattern with its frames a minute apart and of camera-like frames
// (the test pattern with sensor-like noise over it). The file's playback
// rate is 30 frames per second, which sets H.264's key-frame distance.

#include "bench/CameraFrames.h"
#include "bench/ReportTable.h"

#include "capture/service/CaptureFile.h"
#include "capture/service/drivers/TestPatternDriver.h"
#include "capture/service/picture/FFmpeg.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <linux/videodev2.h>

namespace report {

namespace {

constexpr int frames = 120; // two of H.264's key-frame distances
constexpr qint64 intervalMs = 60'000;

// The file's size over its frames, or nothing when it could not be written.
std::optional<double> bytesPerFrame(const EncoderSettings &settings, const std::function<Frame(int)> &frame)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("capture.avi"));
    QString error;
    std::unique_ptr<CaptureFile> file = CaptureFile::open(path, settings, &error);
    if (!file)
        return std::nullopt;
    for (int i = 0; i < frames; ++i)
        if (!file->addFrame(frame(i), &error))
            return std::nullopt;
    if (!file->close(&error) || file->frameCount() != frames)
        return std::nullopt;
    return double(QFileInfo(path).size()) / frames;
}

} // namespace

void frameSizeRows()
{
    // x264 would describe every file it wrote.
    const int logLevel = av_log_get_level();
    av_log_set_level(AV_LOG_ERROR);
    const qint64 start = 1'700'000'000'000;
    for (const auto &[width, height] : {std::pair{1280, 720}, std::pair{1920, 1080}}) {
        const std::vector<Frame> noisy = cameraLikeFrames(width, height);
        const std::function<Frame(int)> sources[] = {
            [&](int i) {
                return TestPatternDriver::render({V4L2_PIX_FMT_RGB24, width, height, 30}, {}, start + i * intervalMs);
            },
            [&](int i) {
                const Frame &f = noisy[size_t(i) % noisy.size()];
                return Frame(AVFramePtr(av_frame_clone(&f.picture())), start + i * intervalMs);
            },
        };
        const QString sourceNames[] = {QStringLiteral("test pattern"), QStringLiteral("camera-like frames")};
        for (size_t s = 0; s < 2; ++s)
            for (VideoCodec codec : {VideoCodec::MotionJpeg, VideoCodec::H264, VideoCodec::Ffv1, VideoCodec::Uncompressed}) {
                QString name = codecName(codec);
                if (codec == VideoCodec::MotionJpeg)
                    name += QStringLiteral(" q 3");
                const std::optional<double> bytes = bytesPerFrame({codec, width, height, 30, 3}, sources[s]);
                print({QStringLiteral("Capture file per frame, %1, %2 × %3, %4").arg(name).arg(width).arg(height).arg(sourceNames[s]),
                       bytes ? std::vector<double>{*bytes / 1000} : std::vector<double>{}, QStringLiteral("kB"),
                       std::nullopt, {}, {}},
                      QStringLiteral("the encoder is missing"));
            }
    }
    av_log_set_level(logLevel);
}

} // namespace report
