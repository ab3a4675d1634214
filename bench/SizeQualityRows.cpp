// Motion JPEG size against quality, ours against the ffmpeg command line at
// each quantiser from 2 to 8, on camera-like frames and on the clean test
// pattern: bytes per frame, PSNR-Y and PSNR-UV, and ffmpeg's size and
// PSNR-UV at our PSNR-Y, from its two quantisers either side (log size and
// PSNR-UV linear in PSNR-Y). ffmpeg also codes at q 1 (below its default
// least quantiser, 2), so that a PSNR-Y of ours above its q 2 has a point
// either side too, and at q 1.5 and 2.5 (q 1 and 2 with its quantisation
// matrix scaled by 1.5 and 1.25): on camera-like frames its size grows
// eightfold from q 3 to q 1, and a straight line between whole quantisers
// would be far from its curve. The points go into a chart, drawn by
// zemrak-size-chart into docs/mjpeg-size-quality.png.

#include "bench/CameraFrames.h"
#include "bench/Process.h"
#include "bench/ReportTable.h"
#include "bench/QualityCurve.h"
#include "bench/VideoQuality.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <cmath>

namespace report {

namespace {

constexpr int width = 1920, height = 1080, frames = 24;
constexpr int lowest = 2, highest = 8;
constexpr std::array<double, 10> peersQuantisers{1, 1.5, 2, 2.5, 3, 4, 5, 6, 7, 8};

// ffmpeg's Motion JPEG matrix (MPEG-1's intra matrix, for luma and chroma
// alike), in raster order; its first value, the DC's step, is fixed at 8.
constexpr std::array<int, 64> ffmpegMatrix{
    8,  16, 19, 22, 26, 27, 29, 34, //
    16, 16, 22, 24, 27, 29, 34, 37, //
    19, 22, 26, 27, 29, 34, 34, 38, //
    22, 22, 26, 27, 29, 34, 37, 40, //
    22, 26, 27, 29, 32, 35, 40, 48, //
    26, 27, 29, 32, 35, 40, 48, 58, //
    26, 27, 29, 34, 38, 46, 56, 69, //
    27, 29, 35, 38, 46, 56, 69, 83,
};

// ffmpeg's arguments for a quantiser between two whole ones: the whole one
// below with the matrix scaled to the rest.
QStringList ffmpegQuantiser(double q)
{
    const int whole = int(std::floor(q));
    QStringList arguments{QStringLiteral("-q:v"), QString::number(whole)};
    if (q != whole) {
        QStringList values;
        for (const int m : ffmpegMatrix)
            values << QString::number(int(std::lround(m * q / whole)));
        arguments << QStringLiteral("-intra_matrix") << values.join(u',');
    }
    return arguments;
}

} // namespace

void sizeQualityRows()
{
    const QString tools = QCoreApplication::applicationDirPath();
    QJsonArray chart;
    for (const bool noise : {true, false}) {
        const QString input = noise ? QStringLiteral("camera-like frames") : QStringLiteral("clean test pattern");
        const QString figure = QStringLiteral("Motion JPEG size and quality, %1 %2 × %3 %4").arg(frames).arg(width).arg(height).arg(input);
        if (!haveProgram(QStringLiteral("ffmpeg"))) {
            printMissing(figure, QStringLiteral("no ffmpeg: scripts/install-deps installs it"));
            return;
        }
        QTemporaryDir folder;
        const QString raw = folder.filePath(QStringLiteral("frames.rgb"));
        if (!writeCameraLikeFrames(raw, width, height, frames, noise)) {
            printMissing(figure, QStringLiteral("cannot write the raw frames"));
            continue;
        }
        std::vector<QualityPoint> ours, theirs, trellis;
        for (const double q : peersQuantisers) {
            const QString mine = folder.filePath(QStringLiteral("ours-%1.avi").arg(q));
            const QString peer = folder.filePath(QStringLiteral("ffmpeg-%1.avi").arg(q));
            // Our encoder's quantisers are whole, from 2.
            const bool oursToo = q >= lowest && q == std::floor(q);
            if (oursToo)
                runMeasured(tools + QStringLiteral("/zemrak-encode-file"),
                            {raw, QString::number(width), QString::number(height), QString::number(q), mine});
            const QStringList input{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                                    QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
                                    QStringLiteral("rgb24"), QStringLiteral("-s"),
                                    QStringLiteral("%1x%2").arg(width).arg(height), QStringLiteral("-r"),
                                    QStringLiteral("15"), QStringLiteral("-i"), raw};
            const QStringList output{QStringLiteral("-pix_fmt"), QStringLiteral("yuvj420p"), QStringLiteral("-threads"),
                                     QStringLiteral("1"), QStringLiteral("-y"), peer};
            runMeasured(QStringLiteral("ffmpeg"), input + QStringList{QStringLiteral("-c:v"), QStringLiteral("mjpeg"),
                                                                      QStringLiteral("-qmin"), QStringLiteral("1")} +
                                                      ffmpegQuantiser(q) + output);
            // Its best, trellis quantisation, for the chart, at whole quantisers.
            const QString best = folder.filePath(QStringLiteral("ffmpeg-trellis-%1.avi").arg(q));
            if (q == std::floor(q)) {
                QStringList bestOutput = output;
                bestOutput.last() = best;
                runMeasured(QStringLiteral("ffmpeg"),
                            input + QStringList{QStringLiteral("-c:v"), QStringLiteral("mjpeg"), QStringLiteral("-qmin"),
                                                QStringLiteral("1"), QStringLiteral("-trellis"), QStringLiteral("1")} +
                                ffmpegQuantiser(q) + bestOutput);
                trellis.push_back({q, measureQuality(best, raw, width, height)});
            }
            QString errors;
            if (oursToo) {
                ours.push_back({q, measureQuality(mine, raw, width, height)});
                errors = ours.back().quality.error;
            }
            theirs.push_back({q, measureQuality(peer, raw, width, height)});
            errors += theirs.back().quality.error;
            if (!errors.isEmpty()) {
                printMissing(figure, QStringLiteral("the files did not decode: %1").arg(errors));
                return;
            }
        }
        for (const QualityPoint &p : ours) {
            const QString at = QStringLiteral("%1: q %2, ").arg(figure).arg(p.q);
            const QString peerAtQ = QStringLiteral("ffmpeg -q:v %1").arg(p.q);
            const VideoQuality &peer =
                std::find_if(theirs.begin(), theirs.end(), [&](const QualityPoint &t) { return t.q == p.q; })->quality;
            print({at + QStringLiteral("bytes per frame"), {p.quality.bytesPerFrame / 1000}, QStringLiteral("kB"),
                   peer.bytesPerFrame / 1000, peerAtQ, {}});
            print({at + QStringLiteral("PSNR-Y"), {p.quality.psnrY}, QStringLiteral("dB"), peer.psnrY, peerAtQ, {}, {},
                   true});
            const QString peerThere = QStringLiteral("ffmpeg at %1 dB PSNR-Y").arg(number(p.quality.psnrY));
            const auto bytes = atPsnr(theirs, p.quality.psnrY,
                                      [](const VideoQuality &v) { return std::log(v.bytesPerFrame); });
            const auto uv = atPsnr(theirs, p.quality.psnrY, [](const VideoQuality &v) { return v.psnrUV; });
            if (!bytes) {
                print({at + QStringLiteral("bytes per frame at equal PSNR-Y"), {p.quality.bytesPerFrame / 1000},
                       QStringLiteral("kB"), {}, QStringLiteral("outside ffmpeg's q 1–8"),
                       QStringLiteral("≤ 1.0×")});
                print({at + QStringLiteral("PSNR-UV"), {p.quality.psnrUV}, QStringLiteral("dB"), peer.psnrUV, peerAtQ,
                       {}, {}, true});
                continue;
            }
            print({at + QStringLiteral("bytes per frame at equal PSNR-Y"), {p.quality.bytesPerFrame / 1000},
                   QStringLiteral("kB"), std::exp(*bytes) / 1000, peerThere, QStringLiteral("≤ 1.0×")});
            print({at + QStringLiteral("PSNR-UV at equal PSNR-Y"), {p.quality.psnrUV}, QStringLiteral("dB"), *uv,
                   peerThere, QStringLiteral("≥ ffmpeg's"), {}, true});
        }
        chart.append(QJsonObject{{QStringLiteral("input"), QStringLiteral("%1 × %2, %3").arg(width).arg(height).arg(input)},
                                 {QStringLiteral("ours"), chartPoints(ours)},
                                 {QStringLiteral("ffmpeg"), chartPoints(theirs)},
                                 {QStringLiteral("ffmpegTrellis"), chartPoints(trellis)}});
    }
    QTemporaryDir folder;
    const QString data = folder.filePath(QStringLiteral("points.json"));
    QFile file(data);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(chart).toJson()) < 0 || !file.flush())
        return;
    file.close();
    const QString png = tools + QStringLiteral("/../../docs/mjpeg-size-quality.png");
    runMeasured(tools + QStringLiteral("/zemrak-size-chart"), {data, png},
                Child::Options({QStringLiteral("QT_QPA_PLATFORM=offscreen")}));
}

} // namespace report
