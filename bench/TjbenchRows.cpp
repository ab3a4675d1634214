// Our Motion JPEG of a YUYV camera's frame against libjpeg-turbo's own
// benchmark, tjbench, on the same camera-like picture, at the lowest tjbench
// quality whose PSNR-Y is at least ours at q 3 (equal quality; at equal
// size its coarse low qualities would make the race easy): its time to
// compress a frame from RGB, and from 4:2:0 planes alone (-yuv), against
// ours from YUYV. Both with its default, fixed Huffman tables and with
// tables fitted to each frame (TJ_OPTIMIZE=1), as ours are.

#include "bench/CameraFrames.h"
#include "bench/Process.h"
#include "bench/ReportTable.h"
#include "bench/Stats.h"
#include "bench/VideoQuality.h"
#include "capture/service/encoding/FrameEncoder.h"
#include "capture/service/picture/ImageScaler.h"

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>

namespace report {

namespace {

constexpr int width = 1920, height = 1080, ourQuality = 3;

// One row of tjbench's quiet table.
struct Compression {
    int quality;
    double bytes, ms; // per frame
};

// tjbench's 4:2:0 compression of a PPM at each quality given ("90" or
// "50-100"), with no decompression; from RGB, or with yuv from the 4:2:0
// planes it made first, whose making it times apart. With write, each
// quality's JPEG is left beside the PPM (its name's ending, then
// _420_Q<quality>.jpg).
std::vector<Compression> tjbench(const QString &ppm, const QString &qualities, bool yuv, bool fitted, double seconds,
                                 bool write = false)
{
    QStringList arguments = {ppm,
                             qualities,
                             QStringLiteral("-subsamp"),
                             QStringLiteral("420"),
                             QStringLiteral("-componly"),
                             QStringLiteral("-quiet"),
                             QStringLiteral("-benchtime"),
                             QString::number(seconds),
                             QStringLiteral("-warmup"),
                             QString::number(seconds / 4)};
    if (yuv)
        arguments << QStringLiteral("-yuv");
    if (!write)
        arguments << QStringLiteral("-nowrite");
    std::vector<Compression> rows;
    const std::optional<QByteArray> text =
        run(QStringLiteral("tjbench"), arguments, {QStringLiteral("TJ_OPTIMIZE=") + (fitted ? u'1' : u'0')});
    if (!text)
        return rows;
    // Format, order, subsampling, quality, width, height, [-yuv: the
    // planes' Mpixels/s,] Mpixels/s, and the ratio of the RGB's size to the
    // JPEG's.
    for (const QByteArray &line : text->split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        const qsizetype perf = yuv ? 7 : 6;
        if (f.size() < perf + 2 || f[0] != "BGR")
            continue;
        const double pixels = double(width) * height;
        rows.push_back({f[3].toInt(), 3 * pixels / f[perf + 1].toDouble(), 1000 * pixels / (f[perf].toDouble() * 1e6)});
    }
    return rows;
}

// The picture's RGB rows, as a PPM or (without a header) as raw frames.
bool writeRgb(const QString &path, const AVFrame &rgb, bool header)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    bool written = !header || file.write(QStringLiteral("P6\n%1 %2\n255\n").arg(width).arg(height).toLatin1()) > 0;
    for (int y = 0; y < height && written; ++y)
        written = file.write(reinterpret_cast<const char *>(rgb.data[0] + qsizetype(y) * rgb.linesize[0]),
                             qint64(width) * 3) == qint64(width) * 3;
    return written && file.flush();
}

} // namespace

void tjbenchRows(const std::vector<double> &oursMs, int runs)
{
    const QString figure = QStringLiteral("CPU per frame against libjpeg-turbo's tjbench, 1920 × 1080 camera-like "
                                          "frames, 4:2:0, ours from YUYV at q 3");
    const QString goal = QStringLiteral("≤ 1.3× tjbench at our settings");
    if (!haveProgram(QStringLiteral("tjbench"))) {
        printMissing(figure, QStringLiteral("no tjbench (libjpeg-turbo-progs): scripts/install-deps installs it"), goal);
        return;
    }
    // Of the frames our in-process figure cycles through, the one whose
    // file is the nearest in size to their mean, as a PPM for tjbench.
    ImageScaler scaler;
    auto encoder = createEncoder({VideoCodec::MotionJpeg, width, height, 15, ourQuality}).valueOr(nullptr);
    const std::vector<Frame> frames = cameraLikeFrames(width, height);
    std::vector<QByteArray> jpegs;
    for (const Frame &rgb : frames) {
        AVFramePtr yuyv = allocatePicture(width, height, AV_PIX_FMT_YUYV422);
        std::vector<EncodedFrame> ours;
        if (yuyv)
            yuyv->color_range = AVCOL_RANGE_MPEG;
        if (!yuyv || !encoder || !scaler.scale(rgb.picture(), *yuyv) ||
            !encoder->encode(Frame(std::move(yuyv), rgb.takenMsSinceEpoch()), ours, nullptr) || ours.empty()) {
            printMissing(figure, QStringLiteral("our encoder failed"), goal);
            return;
        }
        jpegs.push_back(ours.front().data);
    }
    double mean = 0;
    for (const QByteArray &jpeg : jpegs)
        mean += double(jpeg.size()) / double(jpegs.size());
    const size_t chosen =
        size_t(std::min_element(jpegs.begin(), jpegs.end(), [&](const QByteArray &a, const QByteArray &b) {
                   return std::abs(double(a.size()) - mean) < std::abs(double(b.size()) - mean);
               }) - jpegs.begin());
    const double ourBytes = double(jpegs[chosen].size());
    QTemporaryDir folder;
    const QString ppm = folder.filePath(QStringLiteral("frame.ppm"));
    const QString raw = folder.filePath(QStringLiteral("frame.rgb"));
    const QString ourFile = folder.filePath(QStringLiteral("ours.jpg"));
    QFile ourJpeg(ourFile);
    if (!writeRgb(ppm, frames[chosen].picture(), true) || !writeRgb(raw, frames[chosen].picture(), false) ||
        !ourJpeg.open(QIODevice::WriteOnly) || ourJpeg.write(jpegs[chosen]) != jpegs[chosen].size() ||
        !ourJpeg.flush()) {
        printMissing(figure, QStringLiteral("cannot write the picture"), goal);
        return;
    }
    const VideoQuality ourQuality = measureQuality(ourFile, raw, width, height);
    if (!ourQuality.error.isEmpty()) {
        printMissing(figure, QStringLiteral("cannot read our frame back: ") + ourQuality.error, goal);
        return;
    }

    // The lowest quality whose PSNR-Y is at least ours. Its Huffman tables
    // change its size, not its pixels, so that quality holds for both.
    const std::vector<Compression> all = tjbench(ppm, QStringLiteral("1-100"), false, false, 0.01, true);
    std::optional<Compression> equal;
    double equalPsnr = 0;
    for (const Compression &c : all) {
        const VideoQuality q =
            measureQuality(folder.filePath(QStringLiteral("frame_420_Q%1.jpg").arg(c.quality)), raw, width, height);
        if (q.error.isEmpty() && q.psnrY >= ourQuality.psnrY && (!equal || c.quality < equal->quality)) {
            equal = c;
            equalPsnr = q.psnrY;
        }
    }
    if (!equal) {
        printMissing(figure, QStringLiteral("no tjbench quality reaches our PSNR-Y"), goal);
        return;
    }
    for (const bool fitted : {false, true}) {
        std::vector<double> fromRgb, fromPlanes;
        double peerBytes = equal->bytes;
        for (int i = 0; i < runs; ++i)
            for (const bool yuv : {false, true}) {
                const std::vector<Compression> r = tjbench(ppm, QString::number(equal->quality), yuv, fitted, 1);
                if (r.empty())
                    continue;
                (yuv ? fromPlanes : fromRgb).push_back(r.front().ms);
                peerBytes = r.front().bytes;
            }
        const auto ratios = [&](const std::vector<double> &peer) {
            std::vector<double> out;
            for (size_t i = 0; i < std::min(oursMs.size(), peer.size()); ++i)
                out.push_back(oursMs[i] / peer[i]);
            return out;
        };
        const QString tables = fitted ? QStringLiteral("Huffman tables fitted to the frame (TJ_OPTIMIZE=1), as ours")
                                      : QStringLiteral("its default fixed Huffman tables");
        const QString peerName =
            QStringLiteral("tjbench -q %1 (PSNR-Y %2 dB, ours %3 dB; %4 kB, ours %5 kB) on our frame of mean size, "
                           "%6, wall time")
                .arg(equal->quality)
                .arg(number(equalPsnr))
                .arg(number(ourQuality.psnrY))
                .arg(number(peerBytes / 1000))
                .arg(number(ourBytes / 1000))
                .arg(tables);
        // The goal is at the same settings as ours; the fixed tables are
        // the peer's default, shown beside it.
        const QString rowGoal = fitted ? goal : QStringLiteral("— (the goal is at our settings: fitted tables)");
        const QString kind = fitted ? QStringLiteral(", tjbench with fitted tables") : QString();
        const auto peer = [](const std::vector<double> &v) { return v.empty() ? std::optional<double>() : median(v); };
        print({figure + kind, oursMs, QStringLiteral("ms"), peer(fromRgb),
               peerName + QStringLiteral(", from RGB (its colour conversion inside); ours from YUYV"), rowGoal,
               ratios(fromRgb)},
              QStringLiteral("tjbench failed"));
        print({figure + kind + QStringLiteral(", tjbench from its 4:2:0 planes (-yuv)"), oursMs, QStringLiteral("ms"),
               peer(fromPlanes),
               peerName + QStringLiteral(", from 4:2:0 planes made beforehand, not timed; ours from YUYV"), rowGoal,
               ratios(fromPlanes)},
              QStringLiteral("tjbench failed"));
    }
}

} // namespace report
