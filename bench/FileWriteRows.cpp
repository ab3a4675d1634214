// What the capture file's writer costs for each frame, apart from the
// encoder: its CPU time, the bytes it writes and its syncs, for 1080p Motion
// JPEG frames going into an AVI and into an MP4 with checkpoints as a run
// makes them (every 16 frames), against the frames' own bytes; beside the
// CPU time that encoding the frame takes, all threads together.

#include "bench/CameraFrames.h"
#include "bench/ReportTable.h"

#include "capture/service/CaptureFileKind.h"
#include "capture/service/avi/DurableFile.h"
#include "capture/service/encoding/FrameEncoder.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QTemporaryDir>
#include <ctime>

namespace report {

namespace {

constexpr int frames = 160;

struct Writes {
    double cpuUs = 0;  // the writer's thread CPU time per frame
    double bytes = 0;  // bytes written per frame
    double syncs = 0;  // per frame
    double frameBytes = 0; // the frames' own bytes, per frame
};

double cpuUs(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
}
double threadCpuUs() { return cpuUs(CLOCK_THREAD_CPUTIME_ID); }

std::optional<Writes> writeRun(const QString &name, const std::vector<EncodedFrame> &encoded, const StreamFormat &format)
{
    QTemporaryDir folder;
    QString error;
    std::unique_ptr<CaptureFileWriter> writer =
        createFileWriter(folder.filePath(name), RunMark::fresh(), format, 30, &error);
    if (!writer)
        return std::nullopt;
    Writes writes;
    std::uint64_t bytes = 0, syncs = 0;
    const DurableFile::Observer previous = DurableFile::setObserver([&](const DurableFile::Change &change) {
        if (change.kind == DurableFile::Change::Write)
            bytes += change.bytes;
        else if (change.kind == DurableFile::Change::Sync)
            ++syncs;
    });
    const double start = threadCpuUs();
    bool written = true;
    for (int i = 0; written && i < frames; ++i) {
        const EncodedFrame &frame = encoded[size_t(i) % encoded.size()];
        written = writer->addFrame(frame, &error);
        writes.frameBytes += double(frame.data.size());
    }
    written = written && writer->close(&error);
    writes.cpuUs = (threadCpuUs() - start) / frames;
    DurableFile::setObserver(previous);
    if (!written)
        return std::nullopt;
    writes.bytes = double(bytes) / frames;
    writes.syncs = double(syncs) / frames;
    writes.frameBytes /= frames;
    return writes;
}

} // namespace

void fileWriteRows(bool quick)
{
    const int logLevel = av_log_get_level();
    av_log_set_level(AV_LOG_ERROR);
    QString error;
    const EncoderSettings settings{VideoCodec::MotionJpeg, 1920, 1080, 30, 3};
    for (const QString &name : {QStringLiteral("capture.avi"), QStringLiteral("capture.mp4")}) {
        const QString kind = name.endsWith(QLatin1String(".avi")) ? QStringLiteral("AVI") : QStringLiteral("MP4");
        std::unique_ptr<FrameEncoder> encoder = createEncoder(encoderSettingsFor(name, settings)).valueOr(nullptr);
        std::vector<EncodedFrame> encoded;
        const std::vector<Frame> pictures = cameraLikeFrames(1920, 1080);
        const double encodeStart = cpuUs(CLOCK_PROCESS_CPUTIME_ID);
        for (const Frame &frame : pictures)
            if (encoder)
                encoder->encode(frame, encoded, &error);
        const double encodeUs = (cpuUs(CLOCK_PROCESS_CPUTIME_ID) - encodeStart) / double(pictures.size());
        const QString figure = QStringLiteral("%1 writer per 1080p Motion JPEG frame, checkpoints every 16: %2").arg(kind);
        if (encoded.empty()) {
            printMissing(figure.arg(QStringLiteral("CPU")), QStringLiteral("the encoder is missing"));
            continue;
        }
        std::vector<double> cpu, bytes, extra, syncs;
        for (int run = 0; run < (quick ? 3 : 7); ++run) {
            const std::optional<Writes> writes = writeRun(name, encoded, encoder->format());
            if (!writes)
                continue;
            cpu.push_back(writes->cpuUs);
            bytes.push_back(writes->bytes / 1000);
            extra.push_back(100 * (writes->bytes / writes->frameBytes - 1));
            syncs.push_back(writes->syncs);
        }
        const QString why = QStringLiteral("the file could not be written");
        print({figure.arg(QStringLiteral("CPU")), cpu, QStringLiteral("µs"), std::nullopt, {}, {}}, why);
        print({figure.arg(QStringLiteral("CPU of encoding it, for comparison")), {encodeUs}, QStringLiteral("µs"),
               std::nullopt, {}, {}},
              why);
        print({figure.arg(QStringLiteral("bytes written")), bytes, QStringLiteral("kB"), std::nullopt, {}, {}}, why);
        print({figure.arg(QStringLiteral("bytes written beyond the frames'")), extra, QStringLiteral("%"),
               std::nullopt, {}, {}},
              why);
        print({figure.arg(QStringLiteral("syncs")), syncs, QString(), std::nullopt, {}, {}}, why);
    }
    av_log_set_level(logLevel);
}

} // namespace report
