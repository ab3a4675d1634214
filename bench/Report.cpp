#include "bench/Report.h"

#include "bench/CameraFrames.h"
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
#include <sys/resource.h>
#include <time.h>

namespace {

QTextStream out(stdout);

std::vector<double> numbers(const QJsonValue &array)
{
    std::vector<double> values;
    for (const QJsonValue &v : array.toArray())
        values.push_back(v.toDouble());
    return values;
}


// Runs a program to its end; its standard output, or nothing on failure.
std::optional<QByteArray> run(const QString &program, const QStringList &arguments,
                              const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

std::optional<QJsonObject> probe(const ReportOptions &options, const QStringList &arguments,
                                 const QStringList &settings = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &setting : settings)
        environment.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));
    if (!environment.contains(QStringLiteral("QT_QPA_PLATFORM")))
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Qt wants a runtime folder of the user's own; a session without one
    // gets a scratch one rather than a warning per probe.
    static QTemporaryDir runtime;
    if (!environment.contains(QStringLiteral("XDG_RUNTIME_DIR")) && runtime.isValid()) {
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    environment.insert(QStringLiteral("ZEMRAK_BENCH_T0"),
                       QString::number(qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec));
    const std::optional<QByteArray> text = run(options.self, QStringList{QStringLiteral("probe")} + arguments, environment);
    if (!text)
        return std::nullopt;
    const QJsonObject result = QJsonDocument::fromJson(*text).object();
    if (result.contains(QStringLiteral("error")))
        return std::nullopt;
    return result;
}

// One row of the table.
struct Row {
    QString figure;
    std::vector<double> runs; // one value per run
    QString unit;
    std::optional<double> peer;
    QString peerName;
    QString goal;
};

QString number(double v)
{
    if (std::isnan(v))
        return QStringLiteral("n/a");
    const double a = std::abs(v);
    return QString::number(v, 'f', a >= 100 ? 0 : a >= 10 ? 1 : a >= 1 ? 2 : 3);
}

void print(const Row &row)
{
    const double m = median(row.runs);
    const QString spread = row.runs.size() > 1
                               ? QStringLiteral("%1–%2").arg(number(minimum(row.runs)), number(maximum(row.runs)))
                               : QStringLiteral("(1 run)");
    QString peer = QStringLiteral("—");
    QString ratio = QStringLiteral("—");
    if (row.peer) {
        peer = QStringLiteral("%1 %2 (%3)").arg(number(*row.peer), row.unit, row.peerName);
        ratio = QStringLiteral("%1×").arg(number(m / *row.peer));
    }
    out << "| " << row.figure << " | " << number(m) << ' ' << row.unit << " | " << spread << " | " << peer << " | "
        << ratio << " | " << row.goal << " |\n";
    out.flush();
}

void timeLapseRows(const ReportOptions &options, int runs, int ticks, int intervalMs, const QString &label)
{
    std::vector<double> drift, worst, p50, p99, peerDrift, peerP99, age50, age99, ageMax;
    for (int i = 0; i < runs; ++i) {
        const auto result =
            probe(options, {QStringLiteral("time-lapse"), QString::number(ticks), QString::number(intervalMs)});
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
    if (intervalMs <= 250) {
        print({QStringLiteral("Frame age at the tick, test pattern 30 fps: p50"), age50, QStringLiteral("ms"), {}, {}, {}});
        print({QStringLiteral("Frame age at the tick, test pattern 30 fps: p99"), age99, QStringLiteral("ms"), {}, {},
               QStringLiteral("≤ 33 ms (one frame)")});
        print({QStringLiteral("Frame age at the tick, test pattern 30 fps: max"), ageMax, QStringLiteral("ms"), {}, {}, {}});
    }
}

void cameraRows(const ReportOptions &options, int runs)
{
    const QString vm = QCoreApplication::applicationDirPath() + QStringLiteral("/../../scripts/vivid-vm");
    std::vector<double> p50, p99, worst;
    double rate = NAN;
    for (int i = 0; i < runs; ++i) {
        const std::optional<QByteArray> text =
            run(vm, {QStringLiteral("--"), QStringLiteral("env"), QStringLiteral("QT_QPA_PLATFORM=offscreen"),
                     options.self, QStringLiteral("probe"), QStringLiteral("camera-freshness"), QStringLiteral("20")});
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
}

// The ffmpeg command line encoding the same frames to a Motion JPEG AVI at
// the same quantiser scale: CPU seconds per frame.
std::optional<double> ffmpegCostPerFrame(int width, int height, int frames)
{
    QTemporaryDir scratch;
    QFile raw(scratch.filePath(QStringLiteral("frames.rgb")));
    if (!raw.open(QIODevice::WriteOnly))
        return std::nullopt;
    const std::vector<Frame> source = cameraLikeFrames(width, height);
    for (int i = 0; i < frames; ++i) {
        const AVFrame &p = source[size_t(i) % source.size()].picture();
        for (int y = 0; y < height; ++y)
            raw.write(reinterpret_cast<const char *>(p.data[0] + qsizetype(y) * p.linesize[0]), width * 3);
    }
    raw.close();
    const double before = cpuSeconds(RUSAGE_CHILDREN);
    const auto done = run(QStringLiteral("ffmpeg"),
                          {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("rawvideo"),
                           QStringLiteral("-pix_fmt"), QStringLiteral("rgb24"), QStringLiteral("-s"),
                           QStringLiteral("%1x%2").arg(width).arg(height), QStringLiteral("-r"), QStringLiteral("15"),
                           QStringLiteral("-i"), raw.fileName(), QStringLiteral("-c:v"), QStringLiteral("mjpeg"),
                           QStringLiteral("-q:v"), QStringLiteral("3"), QStringLiteral("-pix_fmt"),
                           QStringLiteral("yuvj420p"), QStringLiteral("-y"), scratch.filePath(QStringLiteral("out.avi"))});
    if (!done)
        return std::nullopt;
    return (cpuSeconds(RUSAGE_CHILDREN) - before) / frames;
}

void encodeRows(int runs, int ffmpegFrames)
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
    for (const auto &[w, h] : {std::pair{640, 480}, {1280, 720}, {1920, 1080}}) {
        std::vector<double> peer;
        for (int i = 0; i < runs; ++i)
            if (const auto cost = ffmpegCostPerFrame(w, h, ffmpegFrames))
                peer.push_back(*cost * 1000);
        const QString name = QStringLiteral("MotionJpegFrameToFile/%1/%2/process_time").arg(w).arg(h);
        print({QStringLiteral("CPU per captured frame, Motion JPEG q 3, %1 × %2").arg(w).arg(h), ours[name],
               QStringLiteral("ms"), peer.empty() ? std::optional<double>() : median(peer),
               QStringLiteral("ffmpeg CLI"), QStringLiteral("≤ 0.5× ffmpeg CLI")});
    }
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
}

void previewRows(const ReportOptions &options, int runs, int seconds)
{
    std::vector<double> shown, hidden;
    for (int i = 0; i < runs; ++i) {
        for (const bool show : {true, false})
            if (const auto r = probe(options, {QStringLiteral("preview"), QString::number(seconds), QStringLiteral("1280"),
                                               QStringLiteral("720"), QStringLiteral("30"),
                                               show ? QStringLiteral("shown") : QStringLiteral("hidden")}))
                (show ? shown : hidden).push_back((*r)[QStringLiteral("cpuPercent")].toDouble());
    }
    print({QStringLiteral("CPU, idle, preview shown, test pattern 1280 × 720 at 30 fps"), shown,
           QStringLiteral("% of a core"), hidden.empty() ? std::optional<double>() : median(hidden),
           QStringLiteral("same, preview hidden"), QStringLiteral("≤ 5% of a core")});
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

void startUpRows(const ReportOptions &options, int runs)
{
    std::vector<double> shown;
    for (int i = 0; i < runs; ++i)
        if (const auto r = probe(options, {QStringLiteral("start-up")}))
            shown.push_back((*r)[QStringLiteral("shownMs")].toDouble());
    print({QStringLiteral("Start-up to the main window shown (test pattern)"), shown, QStringLiteral("ms"), {}, {}, {}});
}

} // namespace

int printReport(const ReportOptions &options)
{
    const bool quick = options.quick;
    out << "| Figure | Median | Spread (min–max) | Peer, same run | Ratio | Goal |\n"
        << "|---|---|---|---|---|---|\n";
    out.flush();
    timeLapseRows(options, 3, quick ? 12 : 1000, 250, QStringLiteral("Ticks at 250 ms (%1 each run)")
                                                          .arg(quick ? 12 : 1000));
    if (options.longRun)
        timeLapseRows(options, 1, 3600, 1000, QStringLiteral("Ticks at 1 s (an hour)"));
    slowDiskRows(options, quick ? 20 : 240);
    if (options.camera)
        cameraRows(options, quick ? 1 : 3);
    encodeRows(3, quick ? 20 : 60);
    previewRows(options, 3, quick ? 2 : 5);
    memoryRows(options, quick ? 1 : 3, 1000, quick ? 10000 : 100000);
    startUpRows(options, 10);
    return 0;
}
