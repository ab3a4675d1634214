// zemrak-lapse, the time lapse with no window, read from outside: what it
// costs between 60 s ticks with the camera resting (against the window's
// run, minimised, in the same report), its peak memory at 1080p, and how
// long it takes from its start to its first frame on the disk.

#include "bench/ReportTable.h"
#include "bench/RestOutside.h"
#include "bench/Stats.h"
#include "bench/XServer.h"
#include "capture/service/CaptureSettings.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <linux/videodev2.h>
#include <thread>

namespace report {

namespace {

// A scratch home whose settings are the window's at this interval, with the
// test pattern at this size kept in the store, as ShippedRun sets them up.
struct LapseHome {
    QTemporaryDir home;
    QString config = home.filePath(QStringLiteral(".config"));

    bool prepare(int intervalMs, int width, int height, const QString &codec)
    {
        QDir().mkpath(config + QStringLiteral("/zemrak"));
        QFile ini(config + QStringLiteral("/ZEMRAK.INI"));
        if (!ini.open(QIODevice::WriteOnly))
            return false;
        ini.write(QStringLiteral("[INTERVAL]\nHOUR=%1\nMINS=%2\nSEC=%3\nMSEC=%4\n")
                      .arg(intervalMs / 3600000)
                      .arg(intervalMs / 60000 % 60)
                      .arg(intervalMs / 1000 % 60)
                      .arg(intervalMs % 1000)
                      .toLatin1());
        ini.close();
        CaptureSettings store = CaptureSettings::load(config + QStringLiteral("/zemrak/capture.ini"));
        store.setCamera(QStringLiteral("test-pattern"), {VideoFormat{V4L2_PIX_FMT_RGB24, width, height, 30.0}, {}});
        EncoderSettings encoder = store.encoder();
        encoder.codec = codec == QLatin1String("h264") ? VideoCodec::H264 : VideoCodec::MotionJpeg;
        store.setEncoder(encoder);
        return store.save(nullptr);
    }
    QString file() const { return home.filePath(QStringLiteral("lapse.avi")); }
    QStringList environment() const
    {
        return QStringList{QStringLiteral("HOME=") + home.path(), QStringLiteral("XDG_CONFIG_HOME=") + config,
                           QStringLiteral("DISPLAY="), QStringLiteral("WAYLAND_DISPLAY="),
                           QStringLiteral("QT_QPA_PLATFORM=")}
               << runtimeFolder();
    }
    std::optional<Child> start(const QStringList &arguments) const
    {
        return Child::start(QStringLiteral(ZEMRAK_LAPSE),
                            QStringList{QStringLiteral("--camera"), QStringLiteral("test-pattern"),
                                        QStringLiteral("--output"), file()}
                                << arguments,
                            Child::Options(environment()));
    }
};

// Waits for the file's first frame on the disk; how long from the start, in ms.
std::optional<double> untilFirstFrame(const Child &child, const QString &file)
{
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < until) {
        if (framesOnDisk(file).value_or(0) >= 1)
            return std::chrono::duration<double, std::milli>(Clock::now() - child.startedAt()).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::nullopt;
}

void betweenTicks(bool quick)
{
    const int intervalMs = quick ? 20000 : 60000;
    const int windows = quick ? 2 : 4;
    const int windowSeconds = quick ? 5 : 10;
    const QString figure = QStringLiteral("zemrak-lapse between ticks (interval %1 s), test pattern 1920 × 1080 at "
                                          "30 fps, camera resting, from outside")
                               .arg(intervalMs / 1000);
    LapseHome home;
    if (!home.prepare(intervalMs, 1920, 1080, QStringLiteral("mjpg")))
        return printMissing(figure, QStringLiteral("cannot write the settings"));
    std::optional<Child> lapse = home.start({});
    if (!lapse || !untilFirstFrame(*lapse, home.file()))
        return printMissing(figure, QStringLiteral("no first frame"));
    std::this_thread::sleep_for(std::chrono::seconds(1)); // settle
    std::vector<double> cpu, switches, wakeups;
    for (int i = 0; i < windows; ++i) {
        const ProcessSample from = sampleProcess(lapse->pid());
        std::this_thread::sleep_for(std::chrono::seconds(windowSeconds));
        const ProcessSample to = sampleProcess(lapse->pid());
        cpu.push_back(costBetween(from, to).cpuPercent);
        switches.push_back(to.switches - from.switches);
        wakeups.push_back(costBetween(from, to).wakeupsPerSecond);
    }
    const bool oneTick = framesOnDisk(home.file()).value_or(0) == 1;
    lapse->end(std::chrono::seconds(30));
    if (!oneTick)
        return printMissing(figure, QStringLiteral("a tick fell inside the measurement"));

    // The window's own run, minimised, in the same report: the figure to
    // match or beat.
    std::optional<double> windowCpu, windowSwitches;
    QString why;
    if (const std::unique_ptr<XServer> server = XServer::start(true, &why)) {
        const QJsonObject window = restFromOutside(*server, {intervalMs, 1920, 1080, 30}, windows, windowSeconds, &why);
        if (!window.isEmpty()) {
            windowCpu = median(numbers(window[QStringLiteral("restingCpu")]));
            windowSwitches = median(numbers(window[QStringLiteral("restingSwitches")]));
        }
    }
    const QString peer = windowCpu ? QStringLiteral("the window, minimised, same setup")
                                   : QStringLiteral("the window could not be measured: %1").arg(why);
    print({figure + QStringLiteral(": CPU"), cpu, QStringLiteral("% of a core"), windowCpu, peer,
           QStringLiteral("≤ the window's")});
    print({figure + QStringLiteral(": context switches of all its threads, in %1 s").arg(windowSeconds), switches,
           QStringLiteral("switches"), windowSwitches, peer, QStringLiteral("≤ the window's")});
    print({figure + QStringLiteral(": wake-ups"), wakeups, QStringLiteral("/s"), {}, {}, QStringLiteral("≤ 2 /s")});
}

void peakMemory(int runs, int frames)
{
    const QString figure =
        QStringLiteral("zemrak-lapse peak memory, %1 frames of the test pattern at 1920 × 1080, 250 ms apart").arg(frames);
    for (const char *codec : {"mjpg", "h264"}) {
        std::vector<double> peaks;
        for (int i = 0; i < runs; ++i) {
            LapseHome home;
            if (!home.prepare(250, 1920, 1080, QLatin1String(codec)))
                break;
            std::optional<Child> lapse =
                home.start({QStringLiteral("--interval"), QStringLiteral("0.25"), QStringLiteral("--frames"),
                            QString::number(frames)});
            if (!lapse)
                break;
            const ChildUsage usage = lapse->wait();
            if (usage.succeeded && framesOnDisk(home.file()).value_or(0) == quint32(frames))
                peaks.push_back(usage.maxRssMiB);
        }
        print({figure + (QLatin1String(codec) == QLatin1String("h264") ? QStringLiteral(", H.264")
                                                                        : QStringLiteral(", Motion JPEG")),
               peaks, QStringLiteral("MiB"), {}, {}, {}});
    }
}

void startUp(int runs)
{
    const QString figure = QStringLiteral("zemrak-lapse start-up to its first frame on the disk, test pattern "
                                          "1920 × 1080, Motion JPEG");
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        LapseHome home;
        if (!home.prepare(60000, 1920, 1080, QStringLiteral("mjpg")))
            break;
        std::optional<Child> lapse = home.start({});
        if (!lapse)
            break;
        if (const std::optional<double> ms = untilFirstFrame(*lapse, home.file()))
            times.push_back(*ms);
        lapse->end(std::chrono::seconds(30));
    }
    print({figure, times, QStringLiteral("ms"), {}, {}, {}});
}

} // namespace

void lapseRows(const ReportOptions &options, int runs)
{
    betweenTicks(options.quick);
    peakMemory(runs, options.quick ? 20 : 100);
    startUp(options.quick ? 3 : 10);
}

} // namespace report
