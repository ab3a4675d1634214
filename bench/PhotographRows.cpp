// Motion JPEG on real photographs, ours against the ffmpeg command line at
// its default (-q:v) and at its best (-trellis 1): thirty frames made from
// ten nature photographs of Debian's mate-backgrounds package (three frames
// of each, cropped a little apart), fetched with apt-get download the first
// time and kept in the user's cache, never in the tree. At 1280 × 720 and
// 1920 × 1080, from RGB and from a camera's YUYV (made from the RGB by
// ffmpeg, limited range, as a camera gives it; both encoders read the same
// file). For each of our quantisers 2 to 8: bytes per frame at equal PSNR-Y
// against each of ffmpeg's curves (from its two whole quantisers either
// side, log bytes linear in PSNR-Y, as SizeQualityRows does), and PSNR-UV
// at that PSNR-Y against its trellis. Then CPU per 1080p YUYV frame, whole
// processes with one thread each, ours against ffmpeg -trellis 1, in turns.
// The points go into docs/mjpeg-size-quality-photographs.png.

#include "bench/Process.h"
#include "bench/ReportTable.h"
#include "bench/QualityCurve.h"
#include "bench/VideoQuality.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cmath>
#include <optional>
#include <vector>

namespace report {

namespace {

// With ten photographs this makes 30 frames. makeFrames writes by it and the CPU figures divide by
// it, so both must use this one constant.
constexpr int framesPerPhotograph = 3;

// The photographs, fetched into the cache once: their paths, or why not.
std::optional<QStringList> photographs(QString *why)
{
    const QString cache =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/zemrak-bench/photographs");
    // Sorted by name, so that every run takes the same ten. It is a function because the cache is
    // listed again after the fetch.
    const auto found = [&] {
        QStringList paths;
        for (const QString &name : QDir(cache).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name))
            paths << cache + u'/' + name;
        return paths;
    };
    // A cache with fewer than ten, as a broken-off fetch may leave, is filled again. More than ten
    // are cut to the first ten, which keeps the frames the same from run to run.
    if (found().size() >= 10)
        return found().mid(0, 10);
    // The package and its unpacked tree live here and go when the function returns; only the
    // photographs are copied to the cache.
    QTemporaryDir folder;
    if (!QDir().mkpath(cache) || !folder.isValid()) {
        *why = QStringLiteral("cannot make %1").arg(cache);
        return std::nullopt;
    }
    Child::Options quiet({}, QStringLiteral("/dev/null"));
    // apt-get download writes into the folder it runs in.
    const QString fetch = QStringLiteral("cd '%1' && apt-get download -q mate-backgrounds >/dev/null 2>&1 && "
                                         "dpkg-deb -x mate-backgrounds_*.deb unpacked")
                              .arg(folder.path());
    // The steps are chained with &&, so success means that the folder was entered, the package
    // downloaded and its contents unpacked.
    if (!runMeasured(QStringLiteral("sh"), {QStringLiteral("-c"), fetch}, quiet).succeeded) {
        *why = QStringLiteral("apt-get download mate-backgrounds failed (no network or no apt?)");
        return std::nullopt;
    }
    const QDir nature(folder.filePath(QStringLiteral("unpacked/usr/share/backgrounds/mate/nature")));
    // QFile::copy does not overwrite, so a photograph already in the cache stays as it is. That
    // makes its return value no sign of failure here, and the cache is counted afterwards instead.
    for (const QString &name : nature.entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name))
        QFile::copy(nature.filePath(name), cache + u'/' + name);
    if (found().size() < 10) {
        *why = QStringLiteral("mate-backgrounds has fewer than ten photographs");
        return std::nullopt;
    }
    return found().mid(0, 10);
}

// The raw RGB frames of the photographs at one size, and their YUYV.
bool makeFrames(const QStringList &photos, int width, int height, const QString &rgb, const QString &yuyv)
{
    // Opened and closed only to create the file empty: each command below appends to it with >>,
    // and old content would shift every frame after it.
    QFile out(rgb);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.close();
    // The order is fixed: photograph by photograph, with shifts 0, 1 and 2 of each in a row. Raw
    // video has no index, so the frames are known by their place alone.
    for (const QString &photo : photos)
        for (int shift = 0; shift < framesPerPhotograph; ++shift) {
            // Scaled to cover the frame, a little more for each frame, and
            // cropped a little further in.
            const QString filter = QStringLiteral("scale=w=%1:h=%2:force_original_aspect_ratio=increase,"
                                                  "crop=%3:%4:%5:%6")
                                       .arg(width + 16 * shift)
                                       .arg(height + 16 * shift)
                                       .arg(width)
                                       .arg(height)
                                       .arg(8 * shift)
                                       .arg(4 * shift);
            // At 1280 × 720, shift 2 scales the photograph to cover 1312 × 752 and cuts 1280 × 720
            // at 16, 8. The offset is half the extra size, so the cut stays inside the picture for
            // each shift.
            const QString line = QStringLiteral("ffmpeg -nostdin -v error -i '%1' -vf '%2' -frames:v 1 -pix_fmt rgb24 "
                                                "-f rawvideo - >> '%3'")
                                     .arg(photo, filter, rgb);
            if (!runMeasured(QStringLiteral("sh"), {QStringLiteral("-c"), line}).succeeded)
                return false;
        }
    // Raw files carry no header, so size and layout have to be given. At 1280 × 720 an RGB frame
    // takes 2,764,800 bytes and a YUYV frame, at two bytes a pixel, 1,843,200. Converting once,
    // before any timing, lets both encoders read identical YUYV and keeps the conversion out of
    // their CPU figures.
    return runMeasured(QStringLiteral("ffmpeg"),
                       {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                        QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("rgb24"),
                        QStringLiteral("-s"), QStringLiteral("%1x%2").arg(width).arg(height), QStringLiteral("-i"), rgb,
                        QStringLiteral("-pix_fmt"), QStringLiteral("yuyv422"), QStringLiteral("-f"),
                        QStringLiteral("rawvideo"), QStringLiteral("-y"), yuyv})
        .succeeded;
}

// ffmpeg's Motion JPEG of the raw frames at a whole quantiser, one thread.
ChildUsage ffmpegJpeg(const QString &input, const QString &layout, int width, int height, int q, bool trellis,
                      const QString &out)
{
    // ffmpeg does not go below quantiser 2 unless -qmin allows it, so without that option q 1
    // would repeat q 2. The size, layout and rate stand before -i because they describe the raw
    // input, which cannot tell them itself.
    QStringList arguments{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                          QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), layout,
                          QStringLiteral("-s"), QStringLiteral("%1x%2").arg(width).arg(height), QStringLiteral("-r"),
                          QStringLiteral("15"), QStringLiteral("-i"), input, QStringLiteral("-c:v"),
                          QStringLiteral("mjpeg"), QStringLiteral("-qmin"), QStringLiteral("1"), QStringLiteral("-q:v"),
                          QString::number(q)};
    if (trellis)
        arguments << QStringLiteral("-trellis") << QStringLiteral("1");
    // The same sampling as ours: ffmpeg would keep 4:4:4 from RGB.
    arguments << QStringLiteral("-pix_fmt") << QStringLiteral("yuvj420p") << QStringLiteral("-threads")
              << QStringLiteral("1") << QStringLiteral("-y") << out;
    return runMeasured(QStringLiteral("ffmpeg"), arguments);
}

// Runs our encoder as a program of its own, so that its CPU time includes starting up and reading
// the file, as ffmpeg's does. The arguments go by position; a last "yuyv" selects that layout, and
// without it the input is taken as RGB.
ChildUsage oursJpeg(const QString &tools, const QString &input, bool yuyv, int width, int height, int q,
                    const QString &out)
{
    QStringList arguments{input, QString::number(width), QString::number(height), QString::number(q), out};
    if (yuyv)
        arguments << QStringLiteral("yuyv");
    return runMeasured(tools + QStringLiteral("/zemrak-encode-file"), arguments);
}

// The two values that atPsnr reads off a curve. This one is a logarithm, so what comes back has to
// go through exp before it is a size again.
double logBytes(const VideoQuality &v) { return std::log(v.bytesPerFrame); }
double chromaPsnr(const VideoQuality &v) { return v.psnrUV; }

} // namespace

// Each size and layout gets its curves first, then the rows that compare them, and 1080p YUYV also
// gets the CPU row. The number of runs applies to the CPU row alone: sizes and qualities are
// measured once.
void photographRows(int runs)
{
    // The encoder and the chart program are expected in the same folder as this program.
    const QString tools = QCoreApplication::applicationDirPath();
    const QString group = QStringLiteral("Motion JPEG on photographs");
    if (!haveProgram(QStringLiteral("ffmpeg"))) {
        printMissing(group, QStringLiteral("no ffmpeg: scripts/install-deps installs it"));
        return;
    }
    QString why;
    const std::optional<QStringList> photos = photographs(&why);
    if (!photos) {
        printMissing(group, why);
        return;
    }
    // Collects all the curves, one entry for each size and layout, and is drawn only after the
    // last of them.
    QJsonArray chart;
    QTemporaryDir folder;
    for (const auto &[width, height] : {std::pair{1280, 720}, std::pair{1920, 1080}}) {
        const QString rgb = folder.filePath(QStringLiteral("frames-%1.rgb").arg(width));
        const QString yuyv = folder.filePath(QStringLiteral("frames-%1.yuyv").arg(width));
        // Without frames there is nothing to compare at this size, so the function ends here and
        // draws no chart.
        if (!makeFrames(*photos, width, height, rgb, yuyv)) {
            printMissing(group, QStringLiteral("ffmpeg could not make the frames"));
            return;
        }
        for (const bool fromYuyv : {false, true}) {
            // Only the encoder's input changes with the layout. The quality is taken against the
            // RGB frames in both cases, so for YUYV the loss of the conversion is in both
            // encoders' figures alike.
            const QString input = fromYuyv ? yuyv : rgb;
            const QString layout = fromYuyv ? QStringLiteral("YUYV") : QStringLiteral("RGB");
            const QString figure = QStringLiteral("%1, %2 × %3 %4 (%5 frames)")
                                       .arg(group)
                                       .arg(width)
                                       .arg(height)
                                       .arg(layout)
                                       .arg(photos->size() * framesPerPhotograph);
            std::vector<QualityPoint> ours, plain, trellis;
            bool decoded = true;
            const auto measure = [&](const QString &file) {
                VideoQuality v = measureQuality(file, rgb, width, height);
                // One file that does not decode spoils the whole comparison, so the flag stays
                // false once it is. Removing the file afterwards matters too: its name is used
                // again, and an encoder that failed would otherwise be judged by the previous
                // quantiser's file.
                decoded = decoded && v.error.isEmpty();
                QFile::remove(file);
                return v;
            };
            for (int q = 2; q <= 8; ++q) {
                const QString file = folder.filePath(QStringLiteral("ours.avi"));
                oursJpeg(tools, input, fromYuyv, width, height, q, file);
                ours.push_back({double(q), measure(file)});
            }
            // ffmpeg's range, 1 to 10, is wider than our 2 to 8, so that our points are more
            // likely to lie between two of its own.
            for (int q = 1; q <= 10; ++q)
                for (const bool best : {false, true}) {
                    const QString file = folder.filePath(QStringLiteral("ffmpeg.avi"));
                    ffmpegJpeg(input, fromYuyv ? QStringLiteral("yuyv422") : QStringLiteral("rgb24"), width, height,
                               q, best, file);
                    (best ? trellis : plain).push_back({double(q), measure(file)});
                }
            // Leaves out this layout entirely: its rows, its entry in the chart and, for 1080p
            // YUYV, its CPU row.
            if (!decoded) {
                printMissing(figure, QStringLiteral("a file did not decode"));
                continue;
            }
            for (const QualityPoint &p : ours) {
                const QString at = QStringLiteral("%1: q %2, ").arg(figure).arg(p.q);
                // Equal quantisers of two encoders do not mean equal pictures, so each of our
                // points is compared at its own PSNR-Y, wherever that falls on ffmpeg's curves.
                const double psnr = p.quality.psnrY;
                const QString there = QStringLiteral(" at %1 dB PSNR-Y").arg(number(psnr));
                // Suppose ffmpeg needs 100 kB at 40 dB and 120 kB at 42 dB. Halfway between in the
                // logarithm, at 41 dB, that is about 109.5 kB, and 104 kB of ours would be 0.95
                // times as much. A point beyond the ends of the curve gives no value, as nothing
                // is extrapolated.
                const auto best = atPsnr(trellis, psnr, logBytes);
                const auto bestUv = atPsnr(trellis, psnr, chromaPsnr);
                const auto usual = atPsnr(plain, psnr, logBytes);
                if (best)
                    print({at + QStringLiteral("bytes per frame at equal PSNR-Y"), {p.quality.bytesPerFrame / 1000},
                           QStringLiteral("kB"), std::exp(*best) / 1000, QStringLiteral("ffmpeg -trellis 1") + there,
                           QStringLiteral("≤ 0.97×")});
                else
                    printMissing(at + QStringLiteral("bytes per frame at equal PSNR-Y"),
                                 QStringLiteral("outside ffmpeg -trellis 1's q 1–10"), QStringLiteral("≤ 0.97×"));
                // No row for a missing chroma value: it is read at the same PSNR-Y from the same
                // trellis curve, so the row above has already told that the point is outside.
                if (bestUv)
                    print({at + QStringLiteral("PSNR-UV at equal PSNR-Y"), {p.quality.psnrUV}, QStringLiteral("dB"),
                           *bestUv, QStringLiteral("ffmpeg -trellis 1") + there, QStringLiteral("≥ ffmpeg's"), {},
                           true});
                if (usual)
                    print({at + QStringLiteral("bytes per frame at equal PSNR-Y, against the plain quantiser"),
                           {p.quality.bytesPerFrame / 1000}, QStringLiteral("kB"), std::exp(*usual) / 1000,
                           QStringLiteral("ffmpeg -q:v") + there, QStringLiteral("≤ 0.93×")});
            }
            // The points go in as measured, with no interpolation, including those of ours that
            // found no partner on ffmpeg's curves.
            chart.append(QJsonObject{{QStringLiteral("input"), QStringLiteral("%1 × %2, photographs, %3")
                                                                    .arg(width)
                                                                    .arg(height)
                                                                    .arg(layout)},
                                     {QStringLiteral("ours"), chartPoints(ours)},
                                     {QStringLiteral("ffmpeg"), chartPoints(plain)},
                                     {QStringLiteral("ffmpegTrellis"), chartPoints(trellis)}});

            // CPU, at 1080p from YUYV: whole processes in turns, per frame.
            if (width != 1920 || !fromYuyv)
                continue;
            // The number of frames in the raw file, 30 for ten photographs. A process that took
            // 1.2 s of CPU then counts as 40 ms a frame.
            const double frames = double(photos->size() * framesPerPhotograph);
            std::vector<double> mine, theirs, ratios;
            // The two encoders take turns, so a slow change in the machine's speed or load meets
            // both alike.
            for (int run = 0; run < runs; ++run) {
                const QString file = folder.filePath(QStringLiteral("timed.avi"));
                const ChildUsage a = oursJpeg(tools, input, true, width, height, 3, file);
                const ChildUsage b = ffmpegJpeg(input, QStringLiteral("yuyv422"), width, height, 3, true, file);
                // If either fails, the whole turn is dropped, so that mine, theirs and ratios keep
                // matching entries.
                if (!a.succeeded || !b.succeeded)
                    continue;
                mine.push_back(a.cpuSeconds * 1000 / frames);
                theirs.push_back(b.cpuSeconds * 1000 / frames);
                // Taken within one turn, which cancels what that turn's conditions did to both.
                ratios.push_back(a.cpuSeconds / b.cpuSeconds);
            }
            print({QStringLiteral("%1: CPU per 1920 × 1080 YUYV frame at q 3, whole process, one thread").arg(group),
                   mine, QStringLiteral("ms"), medianOrNan(theirs), QStringLiteral("ffmpeg -trellis 1 -threads 1"),
                   QStringLiteral("≤ 0.6×"), ratios});
        }
    }
    const QString data = folder.filePath(QStringLiteral("points.json"));
    QFile file(data);
    // The chart program is another process, so the points must have left this one's buffer before
    // it starts, hence the flush.
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(chart).toJson()) < 0 || !file.flush())
        return;
    file.close();
    // The offscreen platform lets the chart be drawn where there is no display. The picture goes
    // to the docs folder two levels above the programs, and the points themselves go with the
    // temporary folder.
    runMeasured(tools + QStringLiteral("/zemrak-size-chart"),
                {data, tools + QStringLiteral("/../../docs/mjpeg-size-quality-photographs.png")},
                Child::Options({QStringLiteral("QT_QPA_PLATFORM=offscreen")}));
}

} // namespace report
