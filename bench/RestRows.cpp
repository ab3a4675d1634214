// Between long ticks, minimised: what the program costs while the camera
// streams (a run whose pace is not known yet) against the same run once the
// camera rests between its ticks: the shipped program with the test pattern
// on a real window, measured from outside, and a copy of the main window
// inside this program in the camera VM, with vivid (V4L2) and with vimc
// (libcamera), measured in-process (there the meter's own timer wakes the
// user-interface thread once a window).

#include "bench/ReportTable.h"
#include "bench/Shipped.h"
#include "bench/Stats.h"
#include "bench/XServer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <thread>

namespace report {

namespace {

void printRest(const QString &figure, const QJsonObject &result, int windowSeconds, bool inProcess)
{
    const auto values = [&](const char *key, double scale) {
        std::vector<double> v = numbers(result[QLatin1String(key)]);
        for (double &x : v)
            x *= scale;
        return v;
    };
    const auto medianOf = [](const std::vector<double> &v) {
        return v.empty() ? std::optional<double>() : median(v);
    };
    const QString peer = QStringLiteral("same run, camera streaming");
    const std::vector<double> streamingCpu = values("streamingCpu", 1), restingCpu = values("restingCpu", 1);
    print({figure + QStringLiteral(": CPU"), restingCpu, QStringLiteral("% of a core"), medianOf(streamingCpu), peer,
           QStringLiteral("≤ 0.02 % of a core")});
    print({figure + QStringLiteral(": context switches of all our threads, in %1 s").arg(windowSeconds),
           values("restingSwitches", 1), QStringLiteral("switches"),
           medianOf(values("streamingSwitches", 1)), peer,
           inProcess ? QStringLiteral("the meter's own (1 a window)") : QString()});
    print({figure + QStringLiteral(": of them the UI thread's"), values("restingUiSwitches", 1),
           QStringLiteral("switches"), medianOf(values("streamingUiSwitches", 1)), peer, {}});
}

// The shipped program, minimised after File → Start, read from outside in
// the same windows as the probe's: after its first tick (the camera streams)
// and after its third (it rests). Nothing of the meter runs in it.
QJsonObject restFromOutside(const XServer &server, int intervalMs, int windows, int windowSeconds, QString *why)
{
    const std::unique_ptr<ShippedRun> run =
        ShippedRun::start(server, QStringLiteral(ZEMRAK_PROGRAM), {intervalMs, 1920, 1080, 30}, why);
    if (!run)
        return {};
    if (const QString error = run->pressStart(); !error.isEmpty()) {
        *why = error;
        return {};
    }
    const auto bornMs = QFileInfo(run->captureFile()).birthTime().toMSecsSinceEpoch();
    if (const QString error = run->minimise(); !error.isEmpty()) {
        *why = error;
        return {};
    }
    QJsonObject result;
    const auto measure = [&](const char *state) {
        QJsonArray cpu, switches, uiSwitches;
        for (int i = 0; i < windows; ++i) {
            const ProcessSample from = sampleProcess(run->pid());
            std::this_thread::sleep_for(std::chrono::seconds(windowSeconds));
            const ProcessSample to = sampleProcess(run->pid());
            cpu.append(costBetween(from, to).cpuPercent);
            switches.append(to.switches - from.switches);
            uiSwitches.append(to.uiSwitches - from.uiSwitches);
        }
        result[QStringLiteral("%1Cpu").arg(QLatin1String(state))] = cpu;
        result[QStringLiteral("%1Switches").arg(QLatin1String(state))] = switches;
        result[QStringLiteral("%1UiSwitches").arg(QLatin1String(state))] = uiSwitches;
    };
    std::this_thread::sleep_for(std::chrono::seconds(1)); // settle
    measure("streaming");
    if (framesOnDisk(run->captureFile()) != 1u) {
        *why = QStringLiteral("a tick fell inside the measurement");
        return {};
    }
    // A second after the third frame, the first tick's at Start.
    const qint64 restFrom = bornMs + 2 * qint64(intervalMs) + 1500;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max<qint64>(0, restFrom - QDateTime::currentMSecsSinceEpoch())));
    if (framesOnDisk(run->captureFile()) != 3u) {
        *why = QStringLiteral("the ticks did not come");
        return {};
    }
    measure("resting");
    if (framesOnDisk(run->captureFile()) != 3u) {
        *why = QStringLiteral("a tick fell inside the measurement");
        return {};
    }
    return result;
}

} // namespace

void restRows(const ReportOptions &options, bool quick)
{
    // Three requests make a pace; the windows fit between two ticks.
    const int intervalMs = quick ? 20000 : 60000;
    const int windows = quick ? 2 : 4;
    const int windowSeconds = quick ? 5 : 10;
    const QString interval = QStringLiteral("Between ticks (interval %1 s)").arg(intervalMs / 1000);
    const QString patternFigure =
        interval + QStringLiteral(", test pattern 1920 × 1080 at 30 fps, the shipped program's real window, "
                                  "minimised, camera resting, from outside");
    QString why;
    if (const std::unique_ptr<XServer> server = XServer::start(true, &why)) {
        const QJsonObject result = restFromOutside(*server, intervalMs, windows, windowSeconds, &why);
        if (!result.isEmpty())
            printRest(patternFigure, result, windowSeconds, false);
        else
            printMissing(patternFigure, why);
    } else {
        printMissing(patternFigure, why);
    }
    if (!options.camera)
        return;
    struct VmCamera {
        QString figure;
        QString driver;
        bool vimc;
    };
    // The probe asks for 640 × 360 YUYV at 30 fps; vimc gives RGB at the
    // nearest size it scales to, as fast as emulation lets it.
    const VmCamera cameras[] = {
        {QStringLiteral("vivid V4L2 640 × 360 YUYV at 30 fps"), QStringLiteral("/dev/video0"), false},
        {QStringLiteral("vimc libcamera about 640 × 360 RGB"), QStringLiteral("libcamera"), true},
    };
    const QString vm = QCoreApplication::applicationDirPath() + QStringLiteral("/../../scripts/vivid-vm");
    for (const VmCamera &camera : cameras) {
        const QString figure =
            interval + QStringLiteral(", %1, offscreen in the VM, minimised, camera resting, in-process").arg(camera.figure);
        QStringList arguments{QStringLiteral("--timeout"), QString::number(3 * intervalMs / 1000 + 120),
                              QStringLiteral("--"), QStringLiteral("env"), QStringLiteral("QT_QPA_PLATFORM=offscreen"),
                              options.self, QStringLiteral("probe"), QStringLiteral("rest-idle"), camera.driver,
                              QString::number(intervalMs), QString::number(windows), QString::number(windowSeconds)};
        if (camera.vimc)
            arguments.prepend(QStringLiteral("--vimc"));
        const std::optional<QByteArray> text = run(vm, arguments);
        const QJsonObject result = text ? QJsonDocument::fromJson(*text).object() : QJsonObject();
        if (!text || result.contains(QStringLiteral("error")))
            printMissing(figure, text ? result[QStringLiteral("error")].toString() : QStringLiteral("the probe failed"));
        else
            printRest(figure, result, windowSeconds, true);
    }
}

} // namespace report
