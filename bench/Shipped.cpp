#include "bench/Shipped.h"

#include "bench/FileGrowth.h"
#include "capture/service/CaptureSettings.h"
#include "capture/service/drivers/V4l2Device.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <linux/videodev2.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// xdotool's or xwininfo's answer on the report's display, or nothing.
std::optional<QString> x11Tool(const QString &program, const QStringList &arguments, const QStringList &display,
                                int timeoutMs = 10000)
{
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &setting : display)
        environment.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));
    tool.setProcessEnvironment(environment);
    tool.start(program, arguments);
    if (!tool.waitForFinished(timeoutMs) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return std::nullopt;
    return QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed();
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

double fieldOf(const QByteArray &text, const char *field)
{
    for (const QByteArray &line : text.split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(strlen(field))).trimmed().split(' ').value(0).toDouble();
    return NAN;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

std::unique_ptr<ShippedRun> ShippedRun::start(const XServer &server, const QString &program, const Setup &setup,
                                              QString *why, const QStringList &arguments)
{
    const auto fail = [&](const QString &text) {
        *why = text;
        return std::unique_ptr<ShippedRun>();
    };
    if (!haveProgram(QStringLiteral("xdotool")) || !haveProgram(QStringLiteral("xwininfo")))
        return fail(QStringLiteral("no xdotool or xwininfo: scripts/install-deps installs them"));
    std::unique_ptr<ShippedRun> run(new ShippedRun);
    const QString config = run->m_home.filePath(QStringLiteral(".config"));
    QDir().mkpath(config + QStringLiteral("/zemrak"));
    QFile ini(config + QStringLiteral("/ZEMRAK.INI"));
    if (!ini.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot write the settings file"));
    ini.write(QStringLiteral("[INTERVAL]\nHOUR=%1\nMINS=%2\nSEC=%3\nMSEC=%4\n")
                  .arg(setup.intervalMs / 3600000)
                  .arg(setup.intervalMs / 60000 % 60)
                  .arg(setup.intervalMs / 1000 % 60)
                  .arg(setup.intervalMs % 1000)
                  .toLatin1());
    ini.close();
    CaptureSettings store = CaptureSettings::load(config + QStringLiteral("/zemrak/capture.ini"));
    const auto keep = [&](const QString &identity, std::uint32_t pixelFormat) {
        store.setCamera(identity, {VideoFormat{pixelFormat, setup.width, setup.height, double(setup.framesPerSecond)}, {}});
    };
    if (setup.driver == QLatin1String("test-pattern")) {
        keep(QStringLiteral("test-pattern"), V4L2_PIX_FMT_RGB24);
    } else if (setup.driver.startsWith(u'/')) {
        const ErrorOr<std::unique_ptr<V4l2Device>> device = V4l2Device::open(setup.driver);
        v4l2_capability capability{};
        if (!device || device.value()->queryCapabilities(capability) != 0)
            return fail(QStringLiteral("cannot open %1: %2").arg(setup.driver, device.errorText()));
        keep(device.value()->identity(capability), V4L2_PIX_FMT_YUYV);
    }
    if (!store.save(nullptr))
        return fail(QStringLiteral("cannot write the capture settings"));

    run->m_display = server.environment();
    QStringList environment = run->m_display;
    environment << QStringLiteral("HOME=") + run->m_home.path() << QStringLiteral("XDG_CONFIG_HOME=") + config
                << QStringLiteral("ZEMRAK_DRIVER=") + setup.driver;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        environment << QStringLiteral("XDG_RUNTIME_DIR=") + run->m_home.path();
    if (!setup.holdSettingsWhile.isEmpty())
        environment << QStringLiteral("LD_PRELOAD=") + QStringLiteral(ZEMRAK_DISK_FAULTS)
                    << QStringLiteral("ZEMRAK_HANG_WHILE=") + setup.holdSettingsWhile
                    << QStringLiteral("ZEMRAK_HANG_IN=") + config;
    run->m_child = Child::start(program, arguments, Child::Options(environment));
    if (!run->m_child)
        return fail(QStringLiteral("cannot start %1").arg(program));
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < until) {
        const std::optional<QString> found =
            x11Tool(QStringLiteral("xdotool"),
                    {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                     QString::number(run->pid())},
                    run->m_display);
        if (found && !found->isEmpty()) {
            run->m_window = found->split(u'\n').constFirst();
            break;
        }
        sleepMs(50);
    }
    if (run->m_window.isEmpty())
        return fail(QStringLiteral("%1 showed no window within 30 s").arg(QFileInfo(program).fileName()));
    sleepMs(500); // the first paints
    return run;
}

QString ShippedRun::pressStart()
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        x11Tool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), m_window},
                m_display);
        // The menu opens on Alt+F; its Start item is S. The delay lets the
        // menu take the keyboard before the S arrives.
        x11Tool(QStringLiteral("xdotool"),
                {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("--delay"),
                 QStringLiteral("400"), QStringLiteral("alt+f"), QStringLiteral("s")},
                m_display);
        for (int waited = 0; waited < 3000; waited += 20) {
            if (QFile::exists(captureFile()))
                return {};
            sleepMs(20);
        }
    }
    return QStringLiteral("File → Start made no capture file");
}

QString ShippedRun::mapState() const
{
    const std::optional<QString> info = x11Tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), m_window}, m_display);
    if (!info)
        return {};
    const qsizetype at = info->indexOf(QLatin1String("Map State:"));
    return at < 0 ? QString() : info->mid(at + 10).section(u'\n', 0, 0).trimmed();
}

std::optional<double> ShippedRun::closeUntilGone()
{
    x11Tool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), m_window},
            m_display);
    const auto pressed = Clock::now();
    x11Tool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("alt+F4")},
            m_display);
    while (Clock::now() - pressed < std::chrono::seconds(60)) {
        if (mapState() != QLatin1String("IsViewable"))
            return std::chrono::duration<double, std::milli>(Clock::now() - pressed).count();
        sleepMs(2);
    }
    return std::nullopt;
}

bool ShippedRun::viewable() const { return mapState() == QLatin1String("IsViewable"); }

bool ShippedRun::unmapped() const { return mapState() == QLatin1String("IsUnMapped"); }

QString ShippedRun::minimise()
{
    x11Tool(QStringLiteral("xdotool"), {QStringLiteral("windowminimize"), m_window}, m_display);
    for (int waited = 0; waited < 5000; waited += 50) {
        if (unmapped())
            return {};
        sleepMs(50);
    }
    return QStringLiteral("the window manager did not unmap the minimised window");
}

ProcessSample sampleProcess(pid_t pid)
{
    ProcessSample sample;
    sample.at = Clock::now();
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &id : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const double cpu = readAll(tasks + u'/' + id + QStringLiteral("/schedstat")).split(' ').value(0).toDouble() / 1e9;
        const QByteArray status = readAll(tasks + u'/' + id + QStringLiteral("/status"));
        const double wakeups = fieldOf(status, "voluntary_ctxt_switches:");
        const double switches = wakeups + fieldOf(status, "nonvoluntary_ctxt_switches:");
        sample.cpuSeconds += cpu;
        if (!std::isnan(switches)) {
            sample.switches += switches;
            sample.wakeups += wakeups;
        }
        if (id.toInt() == pid) {
            sample.uiCpuSeconds = cpu;
            sample.uiSwitches = switches;
            sample.uiWakeups = wakeups;
        }
    }
    return sample;
}

OutsideCost costBetween(const ProcessSample &from, const ProcessSample &to)
{
    const double wall = std::chrono::duration<double>(to.at - from.at).count();
    return {100 * (to.cpuSeconds - from.cpuSeconds) / wall, 100 * (to.uiCpuSeconds - from.uiCpuSeconds) / wall,
            (to.wakeups - from.wakeups) / wall, (to.uiWakeups - from.uiWakeups) / wall};
}

OutsideCost measureOutside(pid_t pid, double seconds)
{
    const ProcessSample from = sampleProcess(pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return costBetween(from, sampleProcess(pid));
}

double statusKiB(pid_t pid, const char *field)
{
    return fieldOf(readAll(QStringLiteral("/proc/%1/status").arg(pid)), field);
}

double pssKiB(pid_t pid) { return fieldOf(readAll(QStringLiteral("/proc/%1/smaps_rollup").arg(pid)), "Pss:"); }

std::optional<quint32> framesOnDisk(const QString &captureFile)
{
    QFile file(captureFile);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray head = file.read(1 << 20);
    const qsizetype at = frameCountAt(head);
    if (at < 0)
        return std::nullopt;
    const auto *bytes = reinterpret_cast<const uchar *>(head.constData() + at);
    return quint32(bytes[0]) | quint32(bytes[1]) << 8 | quint32(bytes[2]) << 16 | quint32(bytes[3]) << 24;
}
