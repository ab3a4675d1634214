// In-process cost of turning a camera frame into bytes in the capture file,
// per frame, at three sizes: Google Benchmark, process CPU time.

#include "bench/CameraFrames.h"
#include "capture/service/picture/ImageScaler.h"
#include "capture/service/picture/JpegDecoder.h"
#include "capture/service/CaptureFile.h"
#include "capture/service/drivers/V4l2FrameDecoder.h"
#include "capture/service/encoding/Libavcodec.h"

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
    auto encoder = createEncoder({VideoCodec::MotionJpeg, width, height, 15, 5}).valueOr(nullptr);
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

// Camera-like frames as a camera's YUV of the given layout, limited range.
std::vector<Frame> yuvCameraFrames(int width, int height, AVPixelFormat format)
{
    std::vector<Frame> frames;
    ImageScaler scaler;
    for (const Frame &rgb : cameraLikeFrames(width, height)) {
        AVFramePtr yuv = allocatePicture(width, height, format);
        yuv->color_range = AVCOL_RANGE_MPEG;
        scaler.scale(rgb.picture(), *yuv);
        frames.emplace_back(std::move(yuv), rgb.takenMsSinceEpoch());
    }
    return frames;
}

// A YUYV camera's frame into a Motion JPEG file.
void YuyvCameraToFile(benchmark::State &state)
{
    const int width = int(state.range(0)), height = int(state.range(1));
    const std::vector<Frame> frames = yuvCameraFrames(width, height, AV_PIX_FMT_YUYV422);
    QTemporaryDir folder;
    auto capture = CaptureFile::open(folder.filePath("bench.avi"),
                                            {VideoCodec::MotionJpeg, width, height, 15, 3}, nullptr);
    size_t i = 0;
    for (auto _ : state)
        capture->addFrame(frames[i++ % frames.size()], nullptr);
    capture->close(nullptr);
}

// Our encoder alone on a YUV camera's frames (range(2): 0 YUYV, 1 NV12).
void YuvCameraEncode(benchmark::State &state)
{
    const int width = int(state.range(0)), height = int(state.range(1));
    const std::vector<Frame> frames =
        yuvCameraFrames(width, height, state.range(2) ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUYV422);
    auto encoder = createEncoder({VideoCodec::MotionJpeg, width, height, 15, 3}).valueOr(nullptr);
    size_t i = 0;
    std::vector<EncodedFrame> out;
    for (auto _ : state) {
        out.clear();
        encoder->encode(frames[i++ % frames.size()], out, nullptr);
    }
}

// libavcodec's Motion JPEG on the same frames, as ffmpeg -q:v 3 -pix_fmt
// yuvj420p -threads 1 codes them: swscale to full-range 4:2:0, then the
// encoder with its default (optimal) Huffman tables.
void YuvCameraEncodeLibavcodec(benchmark::State &state)
{
    const int width = int(state.range(0)), height = int(state.range(1));
    const std::vector<Frame> frames =
        yuvCameraFrames(width, height, state.range(2) ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUYV422);
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    AVCodecContextPtr c(avcodec_alloc_context3(codec));
    c->width = width;
    c->height = height;
    c->time_base = {1, 15};
    c->pix_fmt = AV_PIX_FMT_YUVJ420P;
    c->flags |= AV_CODEC_FLAG_QSCALE;
    c->global_quality = FF_QP2LAMBDA * 3;
    c->thread_count = 1;
    if (avcodec_open2(c.get(), codec, nullptr) < 0) {
        state.SkipWithError("cannot open libavcodec's Motion JPEG");
        return;
    }
    AVFramePtr yuv = allocatePicture(width, height, AV_PIX_FMT_YUVJ420P);
    yuv->color_range = AVCOL_RANGE_JPEG;
    ImageScaler scaler;
    AVPacketPtr packet(av_packet_alloc());
    size_t i = 0;
    for (auto _ : state) {
        scaler.scale(frames[i++ % frames.size()].picture(), *yuv);
        yuv->quality = c->global_quality;
        yuv->pts = int64_t(i);
        if (avcodec_send_frame(c.get(), yuv.get()) < 0 || avcodec_receive_packet(c.get(), packet.get()) < 0) {
            state.SkipWithError("libavcodec did not encode");
            break;
        }
        av_packet_unref(packet.get());
    }
}

BENCHMARK(YuvCameraEncode)
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK(YuvCameraEncodeLibavcodec)
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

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
