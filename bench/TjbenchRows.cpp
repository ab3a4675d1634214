// Our Motion JPEG of a YUYV camera's frame against libjpeg-turbo's own
// benchmark, tjbench, on the same camera-like picture, at the tjbench
// quality whose file is the nearest in size to ours at q 3: its time to
// compress a frame from RGB, and from 4:2:0 planes alone (-yuv), against
// ours from YUYV.

#include "bench/CameraFrames.h"
#include "bench/Process.h"
#include "bench/ReportTable.h"
#include "bench/Stats.h"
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
// "50-100"), with no decompression and no files written; from RGB, or with
// yuv from the 4:2:0 planes it made first, whose making it times apart.
std::vector<Compression> tjbench(const QString &ppm, const QString &qualities, bool yuv, double seconds)
{
    QStringList arguments = {ppm,
                             qualities,
                             QStringLiteral("-subsamp"),
                             QStringLiteral("420"),
                             QStringLiteral("-componly"),
                             QStringLiteral("-nowrite"),
                             QStringLiteral("-quiet"),
                             QStringLiteral("-benchtime"),
                             QString::number(seconds),
                             QStringLiteral("-warmup"),
                             QString::number(seconds / 4)};
    if (yuv)
        arguments << QStringLiteral("-yuv");
    std::vector<Compression> rows;
    const std::optional<QByteArray> text = run(QStringLiteral("tjbench"), arguments);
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

bool writePpm(const QString &path, const AVFrame &rgb)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    bool written = file.write(QStringLiteral("P6\n%1 %2\n255\n").arg(width).arg(height).toLatin1()) > 0;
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
    const QString goal = QStringLiteral("≤ 1.3× tjbench");
    if (!haveProgram(QStringLiteral("tjbench"))) {
        printMissing(figure, QStringLiteral("no tjbench (libjpeg-turbo-progs): scripts/install-deps installs it"), goal);
        return;
    }
    // Of the frames our in-process figure cycles through, the one whose
    // file is the nearest in size to their mean, as a PPM for tjbench.
    ImageScaler scaler;
    auto encoder = createEncoder({VideoCodec::MotionJpeg, width, height, 15, ourQuality}, nullptr);
    const std::vector<Frame> frames = cameraLikeFrames(width, height);
    std::vector<double> sizes;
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
        sizes.push_back(double(ours.front().data.size()));
    }
    double mean = 0;
    for (const double size : sizes)
        mean += size / double(sizes.size());
    const size_t chosen = size_t(std::min_element(sizes.begin(), sizes.end(), [&](double a, double b) {
                                     return std::abs(a - mean) < std::abs(b - mean);
                                 }) - sizes.begin());
    const double ourBytes = sizes[chosen];
    QTemporaryDir folder;
    const QString ppm = folder.filePath(QStringLiteral("frame.ppm"));
    if (!writePpm(ppm, frames[chosen].picture())) {
        printMissing(figure, QStringLiteral("cannot write the picture"), goal);
        return;
    }

    // libjpeg-turbo rounds every coefficient to the nearest step, where ours
    // have a dead zone, so the same tables would not give the same size.
    const std::vector<Compression> all = tjbench(ppm, QStringLiteral("1-100"), false, 0.05);
    if (all.empty()) {
        printMissing(figure, QStringLiteral("tjbench failed"), goal);
        return;
    }
    const Compression nearest = *std::min_element(all.begin(), all.end(), [&](const auto &a, const auto &b) {
        return std::abs(std::log(a.bytes / ourBytes)) < std::abs(std::log(b.bytes / ourBytes));
    });
    std::vector<double> fromRgb, fromPlanes, ratioRgb, ratioPlanes;
    for (int i = 0; i < runs; ++i)
        for (const bool yuv : {false, true}) {
            const std::vector<Compression> r = tjbench(ppm, QString::number(nearest.quality), yuv, 1);
            if (!r.empty())
                (yuv ? fromPlanes : fromRgb).push_back(r.front().ms);
        }
    const auto ratios = [&](const std::vector<double> &peer) {
        std::vector<double> out;
        for (size_t i = 0; i < std::min(oursMs.size(), peer.size()); ++i)
            out.push_back(oursMs[i] / peer[i]);
        return out;
    };
    const QString peerName = QStringLiteral("tjbench -q %1 on our frame of mean size (%2 kB, ours %3 kB), fixed Huffman "
                                                             "tables, wall time")
                              .arg(nearest.quality)
                              .arg(number(nearest.bytes / 1000))
                              .arg(number(ourBytes / 1000));
    const auto peer = [](const std::vector<double> &v) { return v.empty() ? std::optional<double>() : median(v); };
    print({figure, oursMs, QStringLiteral("ms"), peer(fromRgb),
           peerName + QStringLiteral(", from RGB (its colour conversion inside); ours from YUYV, fitted tables"), goal,
           ratios(fromRgb)},
          QStringLiteral("tjbench failed"));
    print({figure + QStringLiteral(", tjbench from its 4:2:0 planes (-yuv)"), oursMs, QStringLiteral("ms"),
           peer(fromPlanes),
           peerName + QStringLiteral(", from 4:2:0 planes made beforehand, not timed; ours from YUYV, fitted tables"),
           goal, ratios(fromPlanes)},
          QStringLiteral("tjbench failed"));
}

} // namespace report
