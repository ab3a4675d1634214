/*
 * Prints a Markdown table of measured figures, one group of rows after another, each group chosen
 * by name or by options. The groups defined here start probes or a benchmark program as separate
 * processes, read the JSON they print, and gather one sample per run or repetition under each
 * figure. The samples then go to print with a unit and, where there is one, a peer's median and a
 * goal. A run that gives no result is left out of the samples and the report goes on, so a row may
 * rest on fewer runs than were asked for.
 */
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

namespace {

// Between the ticks of a 60 s run, from a probe run in the VM: each state's
// runs, keyed by format. A camera held to no rate streams as fast as it goes,
// at a rate that differs from run to run: its rows name none.
void betweenTicksRows(const QString &camera, const QString &pixelFormat, bool heldToARate, int runs,
                      const std::function<std::optional<QByteArray>()> &probe)
{
    // Both maps are filled under the same keys. They sort by key, so the order in which the keys
    // first appeared is kept apart, and the rows come out as the probe listed them.
    std::map<QString, std::vector<double>> cpu, wakeups;
    std::vector<QString> order;
    for (int i = 0; i < runs; ++i) {
        const std::optional<QByteArray> text = probe();
        if (!text)
            continue;
        // Text that is not the expected JSON yields an empty array here, so such a run adds no
        // samples, just like one that failed.
        for (const QJsonValue value : QJsonDocument::fromJson(*text).object()[QStringLiteral("rows")].toArray()) {
            const QJsonObject row = value.toObject();
            // The rate is part of the key, so runs are pooled only when they streamed at the same
            // rate. With a rate that varies, naming it would split one state into several rows of
            // one sample each.
            const QString rate =
                heldToARate ? QStringLiteral("at %1 fps").arg(number(row[QStringLiteral("framesPerSecond")].toDouble()))
                            : QStringLiteral("as fast as it streams");
            const QString key = QStringLiteral("%1 × %2 %3 %4, %5")
                                    .arg(row[QStringLiteral("width")].toInt())
                                    .arg(row[QStringLiteral("height")].toInt())
                                    .arg(pixelFormat, rate,
                                         row[QStringLiteral("minimised")].toBool() ? QStringLiteral("minimised")
                                                                                   : QStringLiteral("shown"));
            // This has to come before the two push_backs below: operator[] creates the key, and a
            // check after it would find every key already there and leave the order empty.
            if (!cpu.count(key))
                order.push_back(key);
            cpu[key].push_back(row[QStringLiteral("cpuPercent")].toDouble());
            wakeups[key].push_back(row[QStringLiteral("uiWakeupsPerSecond")].toDouble());
        }
    }
    if (order.empty())
        printMissing(QStringLiteral("Between ticks (interval 60 s), %1 in the VM").arg(camera), QStringLiteral("the probe failed"));
    for (const QString &key : order) {
        // The state is read back from the end of the key, which must therefore go on ending in
        // this word. If the key's wording changes, minimised rows would get the goals of shown
        // ones.
        const bool minimised = key.endsWith(QLatin1String("minimised"));
        const QString figure = QStringLiteral("Between ticks (interval 60 s), %1 %2, offscreen in the VM").arg(camera, key);
        print({figure + QStringLiteral(": CPU"), cpu[key], QStringLiteral("% of a core"), {}, {},
               minimised ? QStringLiteral("≤ 0.3 % of a core") : QStringLiteral("≤ 3 % of a core")});
        print({figure + QStringLiteral(": UI thread wake-ups"), wakeups[key], QStringLiteral("/s"), {}, {},
               minimised ? QStringLiteral("≤ 2 /s") : QString()});
    }
}

} // namespace

// Ages come first, from one probe per run, then the idle costs of two cameras through
// betweenTicksRows. Every probe goes through the VM script, so nothing here opens a camera on the
// host.
void cameraRows(const ReportOptions &options, int runs)
{
    // The script is looked for two directories above the one holding this executable, so the build
    // directory has to sit at that depth in the source tree.
    const QString vm = QCoreApplication::applicationDirPath() + QStringLiteral("/../../scripts/vivid-vm");
    // A probe of this program's, run offscreen in the camera VM.
    const auto probeInVm = [&](const QString &name, const QString &argument, bool vimc = false) {
        // What follows the "--" is the command for the VM, and --vimc is put in front of it as an
        // option for the script itself. The platform is set through env as part of that command,
        // so that it applies to the probe and not to the script.
        QStringList arguments{QStringLiteral("--"), QStringLiteral("env"), QStringLiteral("QT_QPA_PLATFORM=offscreen"),
                              options.self, QStringLiteral("probe"), name, argument};
        if (vimc)
            arguments.prepend(QStringLiteral("--vimc"));
        return run(vm, arguments);
    };
    // One value per run goes into each vector: the spread shown for p99, say, is that between the
    // runs' own p99s, not between single frames.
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
        // The last run with ages names the rate for all three rows and the goal, which takes the
        // runs to share one frame rate.
        rate = result[QStringLiteral("framesPerSecond")].toDouble();
        p50.push_back(percentile(ages, 0.5));
        p99.push_back(percentile(ages, 0.99));
        worst.push_back(maximum(ages));
    }
    // One frame's time in milliseconds: at 30 fps, 1000 / 30 is about 33 ms.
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
    // Unlike the camera script, the benchmark program is expected in the same directory as this
    // executable.
    const QString bench = QCoreApplication::applicationDirPath() + QStringLiteral("/zemrak-encode-bench");
    const std::optional<QByteArray> text =
        run(bench, {QStringLiteral("--benchmark_format=json"), QStringLiteral("--benchmark_repetitions=%1").arg(runs),
                    QStringLiteral("--benchmark_min_time=0.3"),
                    // Our repetitions and the peer's taken in turn, so that
                    // a slow minute of a shared machine falls on both.
                    QStringLiteral("--benchmark_enable_random_interleaving=true")});
    // With repetitions, Google Benchmark also lists aggregates such as the mean and the deviation
    // under the same run_name. Only the "iteration" entries are samples; letting the others in
    // would distort the median and the spread. If the program failed, the map stays empty and the
    // lookups below give empty samples.
    std::map<QString, std::vector<double>> ours;
    if (text)
        for (const QJsonValue &b : QJsonDocument::fromJson(*text).object()[QStringLiteral("benchmarks")].toArray())
            if (b[QStringLiteral("run_type")].toString() == QLatin1String("iteration"))
                ours[b[QStringLiteral("run_name")].toString()].push_back(b[QStringLiteral("cpu_time")].toDouble());
    // The names must match the benchmarks' registered ones exactly, arguments included, as a wrong
    // one silently gives an empty row. The process_time ending marks CPU time counted over the
    // whole process, other threads too. cpu_time comes in the unit each benchmark chose, so these
    // have to report in milliseconds for the label to hold.
    print({QStringLiteral("CPU per frame, Motion JPEG q 3, 1920 × 1080, in-process loop (no start-up, no file read)"),
           ours[QStringLiteral("MotionJpegFrameToFile/1920/1080/process_time")], QStringLiteral("ms"), {}, {}, {}});
    // Looks up with find, not operator[], so that a peer that was not measured comes back as
    // nothing instead of as the median of an empty list.
    const auto medianOf = [&](const char *name) {
        const auto found = ours.find(QLatin1String(name));
        return found == ours.end() ? std::optional<double>() : median(found->second);
    };
    print({QStringLiteral("CPU per Motion JPEG camera frame shown, 1920 × 1080"),
           ours[QStringLiteral("CameraJpegShown/1920/1080/process_time")], QStringLiteral("ms"),
           medianOf("CameraJpegShownFullDecode/1920/1080/process_time"), QStringLiteral("full-size decode"), {}});
    // The two sides are one benchmark with a different last argument: 1 for this figure, 0 for the
    // peer that decodes and encodes again.
    print({QStringLiteral("CPU per Motion JPEG camera frame captured to Motion JPEG, 1920 × 1080"),
           ours[QStringLiteral("CameraJpegToFile/1920/1080/1/process_time")], QStringLiteral("ms"),
           medianOf("CameraJpegToFile/1920/1080/0/process_time"), QStringLiteral("decoded and encoded again"), {}});
    print({QStringLiteral("CPU per YUYV camera frame captured to Motion JPEG, 1920 × 1080"),
           ours[QStringLiteral("YuyvCameraToFile/1920/1080/process_time")], QStringLiteral("ms"), {}, {}, {}});
    // The number is the benchmark's last argument and selects the layout, so the pairs here must
    // agree with the benchmark's own numbering. The goal is a ratio: against a peer at 10 ms, 7 ms
    // or less meets it.
    for (const auto &[layout, index] : {std::pair{"YUYV", 0}, std::pair{"NV12", 1}})
        print({QStringLiteral("CPU per %1 camera frame encoded to Motion JPEG q 3, 1920 × 1080, in-process").arg(QLatin1String(layout)),
               ours[QStringLiteral("YuvCameraEncode/1920/1080/%1/process_time").arg(index)], QStringLiteral("ms"),
               medianOf(qPrintable(QStringLiteral("YuvCameraEncodeLibavcodec/1920/1080/%1/process_time").arg(index))),
               QStringLiteral("libavcodec's, swscale to yuvj420p, 1 thread"), QStringLiteral("≤ 0.7× libavcodec's")});
    // Hands on the samples of layout 0, YUYV, so that the tjbench comparison uses this same
    // benchmark run and not a second one.
    tjbenchRows(ours[QStringLiteral("YuvCameraEncode/1920/1080/0/process_time")], runs);
}

// The same ticks with every sync made slow by the preload library beside
// this program, against frames written inside the tick as before. The
// frames written inside the tick exist only in a copy of the main window in
// this program, so both sides run in-process, in fresh processes, paired
// run by run.
void slowDiskRows(const ReportOptions &options, int runs, int ticks)
{
    // The library is sought beside options.self, the program the probes run.
    const QString slowSync = QFileInfo(options.self).absolutePath() + QStringLiteral("/libzemrak_slow_sync.so");
    // The 0 ms round still preloads the library, so the three rounds differ in the delay alone.
    for (const int delay : {0, 100, 400}) {
        const QString label =
            QStringLiteral("Ticks at 250 ms, every sync %1 ms slower (%2 ticks each run), in-process").arg(delay).arg(ticks);
        // These go into the probe's environment only; the report's own syncs keep their speed.
        const QStringList settings = {QStringLiteral("LD_PRELOAD=") + slowSync,
                                      QStringLiteral("ZEMRAK_SYNC_DELAY_MS=%1").arg(delay)};
        // [0] the writer thread's, [1] inside the tick.
        std::vector<double> p50[2], p99[2], worst[2], lost[2], repeated[2];
        // The counter hides the function run inside this loop; the probes are started through
        // probe instead.
        for (int run = 0; run < runs; ++run) {
            std::optional<QJsonObject> result[2];
            for (const int inline_ : {0, 1})
                result[inline_] = probe(options,
                                        {QStringLiteral("slow-disk"), QString::number(ticks), QStringLiteral("250"),
                                         inline_ ? QStringLiteral("inline") : QStringLiteral("writer")},
                                        settings);
            // A pair counts only when both halves succeeded. Keeping one half would leave the two
            // sides with samples from different runs, taken under different loads.
            if (!result[0] || !result[1])
                continue;
            for (const int i : {0, 1}) {
                // A tick may come before its grid point and then has a negative lateness. Taken by
                // size, -3 ms counts as 3 ms; with the sign kept, early ticks would pull the
                // percentiles down and hide the error.
                std::vector<double> late = numbers((*result[i])[QStringLiteral("late")]);
                for (double &v : late)
                    v = std::abs(v);
                p50[i].push_back(percentile(late, 0.5));
                p99[i].push_back(percentile(late, 0.99));
                worst[i].push_back(maximum(late));
                lost[i].push_back((*result[i])[QStringLiteral("lost")].toDouble());
                repeated[i].push_back((*result[i])[QStringLiteral("repeated")].toDouble());
            }
        }
        const QString peer = QStringLiteral("written inside the tick");
        // The writer thread's samples are the figure, with their spread; the inline side is
        // reduced to its median and serves as the peer in each of these rows.
        print({label + QStringLiteral(": lateness p50"), p50[0], QStringLiteral("ms"), medianOrNan(p50[1]), peer, {}});
        print({label + QStringLiteral(": lateness p99"), p99[0], QStringLiteral("ms"), medianOrNan(p99[1]), peer,
               QStringLiteral("≤ 5 ms")});
        print({label + QStringLiteral(": lateness max"), worst[0], QStringLiteral("ms"), medianOrNan(worst[1]), peer, {}});
        print({label + QStringLiteral(": ticks lost"), lost[0], QStringLiteral("ticks"), medianOrNan(lost[1]), peer,
               QStringLiteral("0")});
        print({label + QStringLiteral(": frames stored twice"), repeated[0], QStringLiteral("frames"),
               medianOrNan(repeated[1]), peer, QStringLiteral("0")});
    }
}

} // namespace

// Runs the groups one after another in a fixed order, whatever the order of the names in
// options.only, so that they do not compete for the machine.
int printReport(const ReportOptions &options)
{
    // Quick cuts runs and ticks down to a check that the groups work; percentiles over 12 ticks
    // say little, p99 being close to the worst tick.
    const bool quick = options.quick;
    const int runs = quick ? 1 : 3;
    // An empty list of names means every group that asks through here. The mqtt group at the end
    // looks in the list directly, and so stays out of a full report.
    const auto wanted = [&](const char *group) {
        return options.only.isEmpty() || options.only.contains(QLatin1String(group));
    };
    // The temporary stream is flushed as it is destroyed at the end of this statement, so the
    // header is out before the first group starts. Its six columns have to match what print writes
    // for a row.
    QTextStream(stdout) << "| Figure | Median | Spread (min–max) | Peer, same run | Ratio | Goal |\n"
                        << "|---|---|---|---|---|---|\n";
    if (wanted("ticks")) {
        const int ticks = quick ? 12 : 1000;
        // Three runs even when quick, of 12 ticks or 3 s each; in full, 1000 ticks take 250 s a
        // run. The hour-long run below belongs to this group and needs longRun as well.
        tickRows(options, 3, ticks, 250, QStringLiteral("Ticks at 250 ms (%1 each run), from outside").arg(ticks), false);
        if (options.longRun)
            tickRows(options, 1, 3600, 1000, QStringLiteral("Ticks at 1 s (an hour), from outside"), false);
    }
    if (wanted("busy-disk")) {
        const int ticks = quick ? 12 : 120;
        tickRows(options, runs, ticks, 250,
                 QStringLiteral("Ticks at 250 ms, dd writing to the same file system (%1 each run), from outside")
                     .arg(ticks),
                 true);
    }
    // In full, 240 ticks at 250 ms are a minute a probe, and three delays, two ways of writing and
    // three runs make 18 probes.
    if (wanted("slow-disk"))
        slowDiskRows(options, runs, quick ? 12 : 240);
    if (wanted("hung-disk"))
        hungDiskRows(options, runs);
    if (wanted("settings-disk"))
        settingsDiskRows(options, runs);
    if (wanted("hung-memory"))
        hungDiskMemoryRows(options, runs);
    // Naming the group is not enough: without options.camera these rows are left out.
    if (options.camera && wanted("camera"))
        cameraRows(options, runs);
    // The encode group already includes the size and quality rows. The else keeps them from being
    // printed twice when both names are given.
    if (wanted("encode")) {
        wholeProcessEncodeRows(options, quick ? 1 : 5);
        sizeQualityRows();
        encodeRows(3);
    } else if (wanted("size-quality")) {
        sizeQualityRows();
    }
    if (wanted("photographs"))
        photographRows(quick ? 1 : 5);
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
    if (wanted("file-writes"))
        fileWriteRows(quick);
    if (wanted("lapse"))
        lapseRows(options, runs);
    if (wanted("carry-on"))
        carryOnRows(options, quick ? 2 : 5);
    // Minutes of a hundred processes: only when asked for by name.
    if (options.only.contains(QLatin1String("mqtt")))
        mqttRows(options);
    // Status 0 says that the report ran to its end, not that the figures were measured or met
    // their goals.
    return 0;
}
