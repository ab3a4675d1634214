// In-process cost of turning a camera frame into bytes in the capture file,
// per frame, at three sizes: Google Benchmark, process CPU time.

#include "bench/CameraFrames.h"
#include "capture/service/SingleFrameCapture.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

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
    auto capture = SingleFrameCapture::open(folder.filePath("bench.avi"),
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

} // namespace

int main(int argc, char **argv)
{
    av_log_set_level(AV_LOG_ERROR);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
