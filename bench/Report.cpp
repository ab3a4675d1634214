#include "bench/Report.h"

#include "bench/Process.h"
#include "bench/ReportTable.h"
#include "bench/Stats.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <cstdio>
#include <functional>
#include <optional>
#include <map>
#include <sys/resource.h>
#include <time.h>

using namespace report;

namespace {

// Another program writing to the file system the capture file is on, for as
// long as it lives: dd of 1 GiB with a sync at its end, again and again.
class ConcurrentWriter {
public:
    explicit ConcurrentWriter(const QString &folder)
        : m_rounds(folder + QStringLiteral("/rounds")),
          m_child(Child::start(QStringLiteral("sh"),
                               {QStringLiteral("-c"),
                                QStringLiteral("while :; do dd if=/dev/zero of=\"$0\" bs=1M count=1024 conv=fsync "
                                               "status=none && echo done; done"),
                                folder + QStringLiteral("/dd.bin")},
                               Child::Options({}, m_rounds, true)))
    {
    }
    ~ConcurrentWriter() { stop(); }

    bool running() const { return m_child.has_value(); }
    // Ends it; the GiB it finished.
    int stop()
    {
        if (m_child)
            m_child->end();
        m_child.reset();
        QFile rounds(m_rounds);
        return rounds.open(QIODevice::ReadOnly) ? int(rounds.readAll().count('\n')) : 0;
    }

private:
    QString m_rounds;
    std::optional<Child> m_child;
};

// Ticks through the real main window against a plain QTimer beside it; with
// a concurrent writer, dd writes to the capture file's file system meanwhile.
void timeLapseRows(const ReportOptions &options, int runs, int ticks, int intervalMs, const QString &label,
                   bool concurrentWriter = false)
{
    std::vector<double> drift, worst, p50, p99, peerDrift, peerP99, age50, age99, ageMax, written;
    for (int i = 0; i < runs; ++i) {
        // The probe makes its capture file in its temporary folder, this one.
        QTemporaryDir folder;
        std::optional<ConcurrentWriter> writer;
        if (concurrentWriter)
            writer.emplace(folder.path());
        const Clock::time_point from = Clock::now();
        const auto result = probe(options, {QStringLiteral("time-lapse"), QString::number(ticks), QString::number(intervalMs)},
                                  {QStringLiteral("TMPDIR=") + folder.path()});
        if (writer)
            written.push_back(1024.0 * writer->stop() /
                              std::chrono::duration<double>(Clock::now() - from).count());
        if (!result)
            continue;
        const std::vector<double> ours = numbers((*result)[QStringLiteral("ours")]);
        const std::vector<double> peer = numbers((*result)[QStringLiteral("peer")]);
        std::vector<double> jitter, peerJitter;
        for (double v : ours)
            jitter.push_back(std::abs(v));
        for (double v : peer)
            peerJitter.push_back(std::abs(v));
        drift.push_back(ours.back());
        worst.push_back(maximum(jitter));
        p50.push_back(percentile(jitter, 0.5));
        p99.push_back(percentile(jitter, 0.99));
        peerDrift.push_back(peer.back());
        peerP99.push_back(percentile(peerJitter, 0.99));
        const std::vector<double> ages = numbers((*result)[QStringLiteral("ages")]);
        age50.push_back(percentile(ages, 0.5));
        age99.push_back(percentile(ages, 0.99));
        ageMax.push_back(maximum(ages));
    }
    const QString peerName = QStringLiteral("plain QTimer");
    print({label + QStringLiteral(": final drift"), drift, QStringLiteral("ms"), median(peerDrift), peerName,
           QStringLiteral("≤ 2 ms")});
    print({label + QStringLiteral(": jitter p50"), p50, QStringLiteral("ms"), {}, {}, {}});
    print({label + QStringLiteral(": jitter p99"), p99, QStringLiteral("ms"), median(peerP99), peerName,
           QStringLiteral("≤ 5 ms")});
    print({label + QStringLiteral(": jitter max"), worst, QStringLiteral("ms"), {}, {}, {}});
    if (concurrentWriter)
        print({label + QStringLiteral(": what dd wrote meanwhile"), written, QStringLiteral("MiB/s"), {}, {}, {}});
    else if (intervalMs <= 250) {
        print({QStringLiteral("Frame age at the tick, test pattern 30 fps: p50"), age50, QStringLiteral("ms"), {}, {}, {}});
        print({QStringLiteral("Frame age at the tick, test pattern 30 fps: p99"), age99, QStringLiteral("ms"), {}, {},
               QStringLiteral("≤ 33 ms (one frame)")});
        print({QStringLiteral("Frame age at the tick, test pattern 30 fps: max"), ageMax, QStringLiteral("ms"), {}, {}, {}});
    }
}

namespace {

// Between the ticks of a 60 s run, from a probe run in the VM: each state's
// runs, keyed by format. A camera held to no rate streams as fast as it goes,
// at a rate that differs from run to run: its rows name none.
void betweenTicksRows(const QString &camera, const QString &pixelFormat, bool heldToARate, int runs,
                      const std::function<std::optional<QByteArray>()> &probe)
{
    std::map<QString, std::vector<double>> cpu, wakeups;
    std::vector<QString> order;
    for (int i = 0; i < runs; ++i) {
        const std::optional<QByteArray> text = probe();
        if (!text)
            continue;
        for (const QJsonValue value : QJsonDocument::fromJson(*text).object()[QStringLiteral("rows")].toArray()) {
            const QJsonObject row = value.toObject();
            const QString rate =
                heldToARate ? QStringLiteral("at %1 fps").arg(number(row[QStringLiteral("framesPerSecond")].toDouble()))
                            : QStringLiteral("as fast as it streams");
            const QString key = QStringLiteral("%1 × %2 %3 %4, %5")
                                    .arg(row[QStringLiteral("width")].toInt())
                                    .arg(row[QStringLiteral("height")].toInt())
                                    .arg(pixelFormat, rate,
                                         row[QStringLiteral("minimised")].toBool() ? QStringLiteral("minimised")
                                                                                   : QStringLiteral("shown"));
            if (!cpu.count(key))
                order.push_back(key);
            cpu[key].push_back(row[QStringLiteral("cpuPercent")].toDouble());
            wakeups[key].push_back(row[QStringLiteral("uiWakeupsPerSecond")].toDouble());
        }
    }
    if (order.empty())
        printMissing(QStringLiteral("Between ticks (interval 60 s), %1 in the VM").arg(camera), QStringLiteral("the probe failed"));
    for (const QString &key : order) {
        const bool minimised = key.endsWith(QLatin1String("minimised"));
        const QString figure = QStringLiteral("Between ticks (interval 60 s), %1 %2, offscreen in the VM").arg(camera, key);
        print({figure + QStringLiteral(": CPU"), cpu[key], QStringLiteral("% of a core"), {}, {},
               minimised ? QStringLiteral("≤ 0.3 % of a core") : QStringLiteral("≤ 3 % of a core")});
        print({figure + QStringLiteral(": UI thread wake-ups"), wakeups[key], QStringLiteral("/s"), {}, {},
               minimised ? QStringLiteral("≤ 2 /s") : QString()});
    }
}

} // namespace

void cameraRows(const ReportOptions &options, int runs)
{
    const QString vm = QCoreApplication::applicationDirPath() + QStringLiteral("/../../scripts/vivid-vm");
    // A probe of this program's, run offscreen in the camera VM.
    const auto probeInVm = [&](const QString &name, const QString &argument, bool vimc = false) {
        QStringList arguments{QStringLiteral("--"), QStringLiteral("env"), QStringLiteral("QT_QPA_PLATFORM=offscreen"),
                              options.self, QStringLiteral("probe"), name, argument};
        if (vimc)
            arguments.prepend(QStringLiteral("--vimc"));
        return run(vm, arguments);
    };
    std::vector<double> p50, p99, worst;
    double rate = NAN;
    for (int i = 0; i < runs; ++i) {
        const std::optional<QByteArray> text = probeInVm(QStringLiteral("camera-freshness"), QStringLiteral("20"));
        if (!text)
            continue;
        const QJsonObject result = QJsonDocument::fromJson(*text).object();
        const std::vector<double> ages = numbers(result[QStringLiteral("ages")]);
        if (ages.empty())
            continue;
        rate = result[QStringLiteral("framesPerSecond")].toDouble();
        p50.push_back(percentile(ages, 0.5));
        p99.push_back(percentile(ages, 0.99));
        worst.push_back(maximum(ages));
    }
    const QString goal = QStringLiteral("≤ %1 ms (one frame)").arg(number(1000 / rate));
    print({QStringLiteral("Frame age at the request, vivid V4L2 %1 fps: p50").arg(number(rate)), p50,
           QStringLiteral("ms"), {}, {}, {}});
    print({QStringLiteral("Frame age at the request, vivid V4L2 %1 fps: p99").arg(number(rate)), p99,
           QStringLiteral("ms"), {}, {}, goal});
    print({QStringLiteral("Frame age at the request, vivid V4L2 %1 fps: max").arg(number(rate)), worst,
           QStringLiteral("ms"), {}, {}, {}});

    betweenTicksRows(QStringLiteral("vivid V4L2"), QStringLiteral("YUYV"), true, runs,
                     [&] { return probeInVm(QStringLiteral("camera-idle"), QStringLiteral("10")); });
    // The same on the libcamera path: vimc's sensor, debayered in the kernel.
    betweenTicksRows(QStringLiteral("vimc libcamera"), QStringLiteral("RGB24"), false, runs,
                     [&] { return probeInVm(QStringLiteral("libcamera-idle"), QStringLiteral("10"), true); });
}

// In-process costs per frame, from Google Benchmark: our own steps, with no
// peer outside this program (the ffmpeg comparison is in EncodeRows.cpp),
// but libavcodec's encoder and libjpeg-turbo's tjbench (TjbenchRows.cpp).
void encodeRows(int runs)
{
    const QString bench = QCoreApplication::applicationDirPath() + QStringLiteral("/zemrak-encode-bench");
    const std::optional<QByteArray> text =
        run(bench, {QStringLiteral("--benchmark_format=json"), QStringLiteral("--benchmark_repetitions=%1").arg(runs),
                    QStringLiteral("--benchmark_min_time=0.3")});
    std::map<QString, std::vector<double>> ours;
    if (text)
        for (const QJsonValue &b : QJsonDocument::fromJson(*text).object()[QStringLiteral("benchmarks")].toArray())
            if (b[QStringLiteral("run_type")].toString() == QLatin1String("iteration"))
                ours[b[QStringLiteral("run_name")].toString()].push_back(b[QStringLiteral("cpu_time")].toDouble());
    print({QStringLiteral("CPU per frame, Motion JPEG q 3, 1920 × 1080, in-process loop (no start-up, no file read)"),
           ours[QStringLiteral("MotionJpegFrameToFile/1920/1080/process_time")], QStringLiteral("ms"), {}, {}, {}});
    const auto medianOf = [&](const char *name) {
        const auto found = ours.find(QLatin1String(name));
        return found == ours.end() ? std::optional<double>() : median(found->second);
    };
    print({QStringLiteral("CPU per Motion JPEG camera frame shown, 1920 × 1080"),
           ours[QStringLiteral("CameraJpegShown/1920/1080/process_time")], QStringLiteral("ms"),
           medianOf("CameraJpegShownFullDecode/1920/1080/process_time"), QStringLiteral("full-size decode"), {}});
    print({QStringLiteral("CPU per Motion JPEG camera frame captured to Motion JPEG, 1920 × 1080"),
           ours[QStringLiteral("CameraJpegToFile/1920/1080/1/process_time")], QStringLiteral("ms"),
           medianOf("CameraJpegToFile/1920/1080/0/process_time"), QStringLiteral("decoded and encoded again"), {}});
    print({QStringLiteral("CPU per YUYV camera frame captured to Motion JPEG, 1920 × 1080"),
           ours[QStringLiteral("YuyvCameraToFile/1920/1080/process_time")], QStringLiteral("ms"), {}, {}, {}});
    for (const auto &[layout, index] : {std::pair{"YUYV", 0}, std::pair{"NV12", 1}})
        print({QStringLiteral("CPU per %1 camera frame encoded to Motion JPEG q 3, 1920 × 1080, in-process").arg(QLatin1String(layout)),
               ours[QStringLiteral("YuvCameraEncode/1920/1080/%1/process_time").arg(index)], QStringLiteral("ms"),
               medianOf(qPrintable(QStringLiteral("YuvCameraEncodeLibavcodec/1920/1080/%1/process_time").arg(index))),
               QStringLiteral("libavcodec's, swscale to yuvj420p, 1 thread"), QStringLiteral("≤ 0.7× libavcodec's")});
    tjbenchRows(ours[QStringLiteral("YuvCameraEncode/1920/1080/0/process_time")], runs);
}

void memoryRows(const ReportOptions &options, int runs, int firstFrames, int allFrames)
{
    std::vector<double> growth, rate;
    for (int i = 0; i < runs; ++i)
        if (const auto r = probe(options, {QStringLiteral("memory"), QString::number(firstFrames),
                                           QString::number(allFrames)})) {
            growth.push_back(((*r)[QStringLiteral("allKiB")].toDouble() - (*r)[QStringLiteral("firstKiB")].toDouble()) /
                             1024);
            rate.push_back((*r)[QStringLiteral("framesPerSecond")].toDouble());
        }
    print({QStringLiteral("RSS growth from %1 to %2 frames (160 × 120, Snap)").arg(firstFrames).arg(allFrames), growth,
           QStringLiteral("MiB"), {}, {}, QStringLiteral("≤ 1 MiB")});
    print({QStringLiteral("Snaps per second, 160 × 120"), rate, QStringLiteral("frames/s"), {}, {}, {}});
}

// The same ticks with every sync made slow by the preload library beside
// this program, against frames written inside the tick as before.
void slowDiskRows(const ReportOptions &options, int ticks)
{
    const QString slowSync = QFileInfo(options.self).absolutePath() + QStringLiteral("/libzemrak_slow_sync.so");
    for (const int delay : {0, 100, 400}) {
        const QString label =
            QStringLiteral("Ticks at 250 ms, every sync %1 ms slower (%2 ticks)").arg(delay).arg(ticks);
        const QStringList settings = {QStringLiteral("LD_PRELOAD=") + slowSync,
                                      QStringLiteral("ZEMRAK_SYNC_DELAY_MS=%1").arg(delay)};
        std::optional<QJsonObject> result[2];
        for (const int inline_ : {0, 1})
            result[inline_] = probe(options,
                                    {QStringLiteral("slow-disk"), QString::number(ticks), QStringLiteral("250"),
                                     inline_ ? QStringLiteral("inline") : QStringLiteral("writer")},
                                    settings);
        if (!result[0] || !result[1])
            continue;
        const auto late = [&](int i, double fraction) {
            std::vector<double> values = numbers((*result[i])[QStringLiteral("late")]);
            for (double &v : values)
                v = std::abs(v);
            return fraction < 0 ? maximum(values) : percentile(values, fraction);
        };
        const auto count = [&](int i, const char *key) { return (*result[i])[QLatin1String(key)].toDouble(); };
        const QString peer = QStringLiteral("written inside the tick");
        print({label + QStringLiteral(": lateness p50"), {late(0, 0.5)}, QStringLiteral("ms"), late(1, 0.5), peer, {}});
        print({label + QStringLiteral(": lateness p99"), {late(0, 0.99)}, QStringLiteral("ms"), late(1, 0.99), peer,
               QStringLiteral("≤ 5 ms")});
        print({label + QStringLiteral(": lateness max"), {late(0, -1)}, QStringLiteral("ms"), late(1, -1), peer, {}});
        print({label + QStringLiteral(": ticks lost"), {count(0, "lost")}, QStringLiteral("ticks"), count(1, "lost"),
               peer, QStringLiteral("0")});
        print({label + QStringLiteral(": frames stored twice"), {count(0, "repeated")}, QStringLiteral("frames"),
               count(1, "repeated"), peer, QStringLiteral("0")});
    }
}

} // namespace

int printReport(const ReportOptions &options)
{
    const bool quick = options.quick;
    const int runs = quick ? 1 : 3;
    const auto wanted = [&](const char *group) {
        return options.only.isEmpty() || options.only.contains(QLatin1String(group));
    };
    QTextStream(stdout) << "| Figure | Median | Spread (min–max) | Peer, same run | Ratio | Goal |\n"
                        << "|---|---|---|---|---|---|\n";
    if (wanted("ticks")) {
        const int ticks = quick ? 12 : 1000;
        timeLapseRows(options, 3, ticks, 250, QStringLiteral("Ticks at 250 ms (%1 each run)").arg(ticks));
        if (options.longRun)
            timeLapseRows(options, 1, 3600, 1000, QStringLiteral("Ticks at 1 s (an hour)"));
    }
    if (wanted("busy-disk")) {
        const int ticks = quick ? 12 : 120;
        timeLapseRows(options, runs, ticks, 250,
                      QStringLiteral("Ticks at 250 ms, dd writing to the same file system (%1 each run)").arg(ticks),
                      true);
    }
    if (wanted("slow-disk"))
        slowDiskRows(options, quick ? 12 : 240);
    if (wanted("hung-disk"))
        hungDiskRows(options, runs);
    if (options.camera && wanted("camera"))
        cameraRows(options, runs);
    if (wanted("encode")) {
        wholeProcessEncodeRows(options, quick ? 1 : 5);
        sizeQualityRows();
        encodeRows(3);
    } else if (wanted("size-quality")) {
        sizeQualityRows();
    }
    if (wanted("window"))
        windowRows(options, runs, quick ? 2 : 10);
    if (wanted("rest"))
        restRows(options, quick);
    if (wanted("memory"))
        memoryRows(options, runs, quick ? 100 : 1000, quick ? 700 : 4000);
    if (wanted("encoders"))
        encoderRunRows(options, runs, quick ? 8 : 40);
    if (wanted("start-up"))
        startUpRows(options, quick ? 3 : 10);
    if (wanted("frame-size"))
        frameSizeRows();
    return 0;
}
