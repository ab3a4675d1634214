// Motion JPEG against the ffmpeg command line, both as whole processes on
// the same raw frames from a file, so that start-up, reading and writing
// count on both sides alike: CPU (the child's own rusage) and wall time per
// frame, then size and PSNR-Y, at the same quantiser and at equal quality.

#include "bench/CameraFrames.h"
#include "bench/Process.h"
#include "bench/ReportTable.h"
#include "bench/Stats.h"
#include "bench/VideoQuality.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cmath>
#include <map>

namespace report {

namespace {

constexpr int frames = 120;
constexpr int ourQuality = 3;

struct Encoding {
    std::vector<double> cpuMs, wallMs; // per frame, one value per run
};

struct Sizes {
    int width, height;
};

class Runner {
public:
    Runner(QString raw, int width, int height) : m_raw(std::move(raw)), m_width(width), m_height(height) {}

    ChildUsage ours(const QString &out) const
    {
        return runMeasured(QCoreApplication::applicationDirPath() + QStringLiteral("/zemrak-encode-file"),
                           {m_raw, QString::number(m_width), QString::number(m_height), QString::number(ourQuality), out});
    }

    // threads 0 leaves ffmpeg its default.
    ChildUsage ffmpeg(const QString &out, int quality, int threads) const
    {
        QStringList arguments = {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                                 QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
                                 QStringLiteral("rgb24"), QStringLiteral("-s"),
                                 QStringLiteral("%1x%2").arg(m_width).arg(m_height), QStringLiteral("-r"),
                                 QStringLiteral("15"), QStringLiteral("-i"), m_raw, QStringLiteral("-c:v"),
                                 QStringLiteral("mjpeg"), QStringLiteral("-q:v"), QString::number(quality),
                                 // The same sampling as ours: ffmpeg would pick 4:4:4 from RGB.
                                 QStringLiteral("-pix_fmt"), QStringLiteral("yuvj420p")};
        if (threads > 0)
            arguments << QStringLiteral("-threads") << QString::number(threads);
        arguments << QStringLiteral("-y") << out;
        return runMeasured(QStringLiteral("ffmpeg"), arguments);
    }

    static void add(Encoding &into, const ChildUsage &usage)
    {
        if (!usage.succeeded)
            return;
        into.cpuMs.push_back(1000 * usage.cpuSeconds / frames);
        into.wallMs.push_back(1000 * usage.wallSeconds / frames);
    }

    VideoQuality quality(const QString &avi) const { return measureQuality(avi, m_raw, m_width, m_height); }

private:
    QString m_raw;
    int m_width, m_height;
};

std::vector<double> ratios(const std::vector<double> &ours, const std::vector<double> &peer)
{
    std::vector<double> out;
    for (size_t i = 0; i < std::min(ours.size(), peer.size()); ++i)
        out.push_back(ours[i] / peer[i]);
    return out;
}

void printAgainst(const QString &figure, const std::vector<double> &ours, const std::vector<double> &peer,
                  const QString &peerName, const QString &goal = {})
{
    print({figure, ours, QStringLiteral("ms"), peer.empty() ? std::optional<double>() : median(peer), peerName, goal,
           ratios(ours, peer)});
}

void sizeRows(const QString &figure, int runs, int width, int height, bool equalQuality)
{
    QTemporaryDir folder;
    const QString raw = folder.filePath(QStringLiteral("frames.rgb"));
    if (!writeCameraLikeFrames(raw, width, height, frames)) {
        printMissing(figure, QStringLiteral("cannot write the raw frames"));
        return;
    }
    const Runner runner(raw, width, height);
    const QString oursFile = folder.filePath(QStringLiteral("ours.avi"));
    const auto ffmpegFile = [&](int q) { return folder.filePath(QStringLiteral("ffmpeg-q%1.avi").arg(q)); };
    Encoding ours, single, threaded;
    // Warm the caches once (the raw file is fresh in them already), then
    // take turns, so that a busy moment of the machine falls on every side
    // alike.
    if (runs > 1) {
        runner.ours(oursFile);
        runner.ffmpeg(ffmpegFile(ourQuality), ourQuality, 1);
    }
    for (int i = 0; i < runs; ++i) {
        Runner::add(ours, runner.ours(oursFile));
        Runner::add(single, runner.ffmpeg(ffmpegFile(ourQuality), ourQuality, 1));
        Runner::add(threaded, runner.ffmpeg(folder.filePath(QStringLiteral("ffmpeg-threads.avi")), ourQuality, 0));
    }
    const QString at = QStringLiteral("%1: q %2, ").arg(figure).arg(ourQuality);
    const QString single1 = QStringLiteral("ffmpeg -threads 1");
    const QString defaults = QStringLiteral("ffmpeg, default threads");
    printAgainst(at + QStringLiteral("CPU per frame"), ours.cpuMs, single.cpuMs, single1,
                 QStringLiteral("≤ 0.5× ffmpeg -threads 1"));
    printAgainst(at + QStringLiteral("CPU per frame"), ours.cpuMs, threaded.cpuMs, defaults);
    printAgainst(at + QStringLiteral("wall time per frame"), ours.wallMs, single.wallMs, single1);
    printAgainst(at + QStringLiteral("wall time per frame"), ours.wallMs, threaded.wallMs, defaults);

    const VideoQuality mine = runner.quality(oursFile);
    std::map<int, VideoQuality> theirs;
    theirs[ourQuality] = runner.quality(ffmpegFile(ourQuality));
    if (!mine.error.isEmpty() || !theirs[ourQuality].error.isEmpty()) {
        printMissing(at + QStringLiteral("bytes per frame"),
                     QStringLiteral("the files did not decode: %1").arg(mine.error + theirs[ourQuality].error));
        return;
    }
    const QString peerAtQ = QStringLiteral("ffmpeg -q:v %1").arg(ourQuality);
    print({at + QStringLiteral("bytes per frame"), {mine.bytesPerFrame / 1000}, QStringLiteral("kB"),
           theirs[ourQuality].bytesPerFrame / 1000, peerAtQ, {}});
    print({at + QStringLiteral("PSNR-Y"), {mine.psnrY}, QStringLiteral("dB"), theirs[ourQuality].psnrY, peerAtQ, {},
           {}, true});
    if (!equalQuality)
        return;

    // ffmpeg's quantiser whose picture is the closest to ours at or above
    // its PSNR-Y: the coarsest that still reaches it.
    int chosen = ourQuality;
    const auto reaches = [&](int q) {
        if (!theirs.count(q)) {
            runner.ffmpeg(ffmpegFile(q), q, 1);
            theirs[q] = runner.quality(ffmpegFile(q));
        }
        return theirs[q].error.isEmpty() && theirs[q].psnrY >= mine.psnrY;
    };
    if (reaches(chosen))
        while (chosen < 31 && reaches(chosen + 1))
            ++chosen;
    else
        while (chosen > 2 && !reaches(--chosen))
            ;
    const QString equal = QStringLiteral("%1: at equal PSNR-Y (ours q %2, ffmpeg -q:v %3, its coarsest at or above "
                                         "ours), ")
                              .arg(figure)
                              .arg(ourQuality)
                              .arg(chosen);
    if (!reaches(chosen)) {
        printMissing(equal + QStringLiteral("bytes per frame"), QStringLiteral("no ffmpeg quantiser reaches our PSNR-Y"));
        return;
    }
    Encoding there;
    for (int i = 0; i < runs; ++i)
        Runner::add(there, runner.ffmpeg(ffmpegFile(chosen), chosen, 1));
    const QString peerThere = QStringLiteral("ffmpeg -q:v %1").arg(chosen);
    print({equal + QStringLiteral("bytes per frame"), {mine.bytesPerFrame / 1000}, QStringLiteral("kB"),
           theirs[chosen].bytesPerFrame / 1000, peerThere, {}});
    print({equal + QStringLiteral("PSNR-Y"), {mine.psnrY}, QStringLiteral("dB"), theirs[chosen].psnrY, peerThere, {},
           {}, true});
    printAgainst(equal + QStringLiteral("CPU per frame"), ours.cpuMs, there.cpuMs, peerThere + QStringLiteral(" -threads 1"),
                 QStringLiteral("≤ 0.5× ffmpeg -threads 1"));

    // Quantisers are whole numbers, so the one at or above may overshoot our
    // PSNR-Y by far: ffmpeg's size at exactly ours, from its neighbours on
    // either side, log size linear in decibels.
    const int coarser = chosen + 1;
    if (!theirs.count(coarser) || !theirs[coarser].error.isEmpty())
        return;
    const VideoQuality &above = theirs[chosen], &below = theirs[coarser];
    const double t = (mine.psnrY - below.psnrY) / (above.psnrY - below.psnrY);
    const double bytes = std::exp(std::log(below.bytesPerFrame) +
                                  t * (std::log(above.bytesPerFrame) - std::log(below.bytesPerFrame)));
    print({QStringLiteral("%1: at equal PSNR-Y, ffmpeg's size between -q:v %2 and %3 (interpolated), bytes per frame")
               .arg(figure)
               .arg(coarser)
               .arg(chosen),
           {mine.bytesPerFrame / 1000}, QStringLiteral("kB"), bytes / 1000,
           QStringLiteral("ffmpeg at %1 dB").arg(number(mine.psnrY)), {}});
}

} // namespace

void wholeProcessEncodeRows(const ReportOptions &, int runs)
{
    for (const auto &[w, h] : {Sizes{640, 480}, Sizes{1280, 720}, Sizes{1920, 1080}}) {
        const QString figure =
            QStringLiteral("Motion JPEG, %1 camera-like frames %2 × %3, whole process").arg(frames).arg(w).arg(h);
        if (!haveProgram(QStringLiteral("ffmpeg"))) {
            printMissing(figure, QStringLiteral("no ffmpeg: scripts/install-deps installs it"));
            continue;
        }
        sizeRows(figure, runs, w, h, w == 1920);
    }
}

} // namespace report
