// In-process cost of turning a camera frame into bytes in the capture file,
// per frame, at three sizes: Google Benchmark, process CPU time.

#include "bench/CameraFrames.h"
#include "capture/service/picture/ImageScaler.h"
#include "capture/service/picture/JpegDecoder.h"
#include "capture/service/CaptureFile.h"
#include "capture/service/drivers/V4l2FrameDecoder.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <linux/videodev2.h>

extern "C" {
#include <libavutil/log.h>
}

namespace {

void MotionJpegFrameToFile(benchmark::State &state)
{
    const int width = int(state.range(0));
    const int height = int(state.range(1));
    const std::vector<Frame> frames = cameraLikeFrames(width, height);
    QTemporaryDir folder;
    QString error;
    auto capture = CaptureFile::open(folder.filePath("bench.avi"),
                                            {VideoCodec::MotionJpeg, width, height, 15, 3}, &error);
    if (!capture) {
        state.SkipWithError(error.toUtf8().constData());
        return;
    }
    size_t i = 0;
    for (auto _ : state)
        if (!capture->addFrame(frames[i++ % frames.size()], &error)) {
            state.SkipWithError(error.toUtf8().constData());
            break;
        }
    capture->close(&error);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(MotionJpegFrameToFile)
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

// A camera's JPEGs of camera-like frames.
std::vector<QByteArray> cameraJpegs(int width, int height)
{
    std::vector<QByteArray> jpegs;
    auto encoder = createEncoder({VideoCodec::MotionJpeg, width, height, 15, 5}, nullptr);
    for (const Frame &frame : cameraLikeFrames(width, height)) {
        std::vector<EncodedFrame> out;
        encoder->encode(frame, out, nullptr);
        jpegs.push_back(out.at(0).data);
    }
    return jpegs;
}

// What a Motion JPEG camera's frame costs to reach the preview: the stream's
// small decode, then the scale to the capture window.
void CameraJpegShown(benchmark::State &state)
{
    const int width = int(state.range(0)), height = int(state.range(1));
    const std::vector<QByteArray> jpegs = cameraJpegs(width, height);
    V4l2FrameDecoder decoder;
    decoder.setFormat(V4L2_PIX_FMT_MJPEG, width, height, 0);
    ImageScaler preview(ImageScaler::Filter::Fast);
    size_t i = 0;
    for (auto _ : state) {
        const QByteArray &jpeg = jpegs[i++ % jpegs.size()];
        const Frame frame = decoder.decode(reinterpret_cast<const uint8_t *>(jpeg.constData()), size_t(jpeg.size()), 0);
        benchmark::DoNotOptimize(preview.toImage(frame.preview(), QSize(320, 180)));
    }
}

// The same with the whole picture decoded, as a stream that decodes every
// frame would do.
void CameraJpegShownFullDecode(benchmark::State &state)
{
    const int width = int(state.range(0)), height = int(state.range(1));
    const std::vector<QByteArray> jpegs = cameraJpegs(width, height);
    JpegDecoder decoder;
    ImageScaler preview(ImageScaler::Filter::Fast);
    size_t i = 0;
    for (auto _ : state) {
        const QByteArray &jpeg = jpegs[i++ % jpegs.size()];
        AVFramePtr picture = decoder.decode(reinterpret_cast<const uint8_t *>(jpeg.constData()), size_t(jpeg.size()));
        benchmark::DoNotOptimize(preview.toImage(*picture, QSize(320, 180)));
    }
}

// A Motion JPEG camera's frame into a Motion JPEG file: as it came
// (range(2) = 1), or decoded and encoded again (0).
void CameraJpegToFile(benchmark::State &state)
{
    const int width = int(state.range(0)), height = int(state.range(1));
    const bool asItCame = state.range(2) != 0;
    const std::vector<QByteArray> jpegs = cameraJpegs(width, height);
    V4l2FrameDecoder decoder;
    decoder.setFormat(V4L2_PIX_FMT_MJPEG, width, height, 0);
    QTemporaryDir folder;
    auto capture = CaptureFile::open(folder.filePath("bench.avi"),
                                            {VideoCodec::MotionJpeg, width, height, 15, 3}, nullptr);
    size_t i = 0;
    for (auto _ : state) {
        const QByteArray &jpeg = jpegs[i++ % jpegs.size()];
        const Frame frame = decoder.decode(reinterpret_cast<const uint8_t *>(jpeg.constData()), size_t(jpeg.size()), 0);
        // A frame of the picture alone has no JPEG to take as it came.
        capture->addFrame(asItCame ? frame : Frame(AVFramePtr(av_frame_clone(&frame.picture())), 0), nullptr);
    }
    capture->close(nullptr);
}

// A YUYV camera's frame into a Motion JPEG file.
void YuyvCameraToFile(benchmark::State &state)
{
    const int width = int(state.range(0)), height = int(state.range(1));
    std::vector<Frame> frames;
    ImageScaler scaler;
    for (const Frame &rgb : cameraLikeFrames(width, height)) {
        AVFramePtr yuyv = allocatePicture(width, height, AV_PIX_FMT_YUYV422);
        yuyv->color_range = AVCOL_RANGE_MPEG;
        scaler.scale(rgb.picture(), *yuyv);
        frames.emplace_back(std::move(yuyv), rgb.takenMsSinceEpoch());
    }
    QTemporaryDir folder;
    auto capture = CaptureFile::open(folder.filePath("bench.avi"),
                                            {VideoCodec::MotionJpeg, width, height, 15, 3}, nullptr);
    size_t i = 0;
    for (auto _ : state)
        capture->addFrame(frames[i++ % frames.size()], nullptr);
    capture->close(nullptr);
}

BENCHMARK(CameraJpegShown)->Args({1920, 1080})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(CameraJpegShownFullDecode)->Args({1920, 1080})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(CameraJpegToFile)
    ->Args({1920, 1080, 1})
    ->Args({1920, 1080, 0})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK(YuyvCameraToFile)->Args({1920, 1080})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

} // namespace

int main(int argc, char **argv)
{
    av_log_set_level(AV_LOG_ERROR);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
