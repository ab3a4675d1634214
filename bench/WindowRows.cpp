// What the program costs while it waits, on a real X window (Xvfb with a
// window manager): the shipped program as a user runs it, with the preview
// shown against the same window minimised, and between the ticks of a run
// against the toolkit's floor, a plain Qt program's window in the same
// state. Both are processes of their own, measured from outside through
// /proc, so no meter's timer wakes either of them.

#include "bench/ReportTable.h"
#include "bench/Shipped.h"
#include "bench/Stats.h"

#include <QCoreApplication>
#include <thread>

namespace report {

namespace {

struct Idle {
    std::vector<double> cpu, uiCpu, wakeups, uiWakeups;

    void add(const OutsideCost &cost)
    {
        cpu.push_back(cost.cpuPercent);
        uiCpu.push_back(cost.uiCpuPercent);
        wakeups.push_back(cost.wakeupsPerSecond);
        uiWakeups.push_back(cost.uiWakeupsPerSecond);
    }
};

std::optional<double> peerOf(const std::vector<double> &values)
{
    return values.empty() ? std::optional<double>() : median(values);
}

// One process: its window shown for the seconds, then minimised for as
// long. Ours is first started (File → Start, a 60 s interval), so that the
// seconds fall between its first tick and its second.
QString measureShownThenMinimised(const XServer &server, const QString &program, bool ours, int width, int height,
                                  int seconds, Idle &shown, Idle &minimised)
{
    if (seconds * 2 + 10 > 60)
        return QStringLiteral("a measurement that long would take in a tick");
    QString why;
    const std::unique_ptr<ShippedRun> run = ShippedRun::start(server, program, {60000, width, height, 30}, &why);
    if (!run)
        return why;
    if (ours)
        if (const QString error = run->pressStart(); !error.isEmpty())
            return error;
    const auto settle = [] { std::this_thread::sleep_for(std::chrono::seconds(1)); };
    settle();
    const OutsideCost shownCost = measureOutside(run->pid(), seconds);
    if (!run->viewable())
        return QStringLiteral("the window is not viewable on the X server");
    if (const QString error = run->minimise(); !error.isEmpty())
        return error;
    settle();
    const OutsideCost minimisedCost = measureOutside(run->pid(), seconds);
    if (!run->unmapped())
        return QStringLiteral("the window came back during the measurement");
    if (ours && framesOnDisk(run->captureFile()) != 1u)
        return QStringLiteral("a tick fell inside the measurement");
    shown.add(shownCost);
    minimised.add(minimisedCost);
    return {};
}

} // namespace

void windowRows(const ReportOptions &, int runs, int seconds)
{
    const QString preview = QStringLiteral("Idle, preview shown, test pattern %1 × %2 at 30 fps, the shipped program's "
                                           "real window, from outside");
    const QString between = QStringLiteral("Between ticks (interval 60 s), test pattern 1920 × 1080 at 30 fps, the "
                                           "shipped program's real window, from outside");
    QString why;
    const std::unique_ptr<XServer> server = XServer::start(true, &why);
    if (!server) {
        printMissing(preview.arg(1280).arg(720), why);
        printMissing(between, why);
        return;
    }
    const QString program = QStringLiteral(ZEMRAK_PROGRAM);
    const QString floorProgram = QCoreApplication::applicationDirPath() + QStringLiteral("/zemrak-floor-window");

    Idle ours1080Shown, ours1080Minimised;
    for (const auto &[width, height] : {std::pair{1280, 720}, {1920, 1080}}) {
        Idle shown, minimised;
        QString failed;
        for (int i = 0; i < runs; ++i)
            if (const QString error =
                    measureShownThenMinimised(*server, program, true, width, height, seconds, shown, minimised);
                !error.isEmpty())
                failed = error;
        const QString figure = preview.arg(width).arg(height);
        const QString peer = QStringLiteral("same, window minimised");
        print({figure + QStringLiteral(": CPU"), shown.cpu, QStringLiteral("% of a core"), peerOf(minimised.cpu), peer,
               QStringLiteral("≤ 5 % of a core")},
              failed);
        print({figure + QStringLiteral(": UI thread wake-ups"), shown.uiWakeups, QStringLiteral("/s"),
               peerOf(minimised.uiWakeups), peer, {}},
              failed);
        if (width == 1920) {
            ours1080Shown = shown;
            ours1080Minimised = minimised;
        }
    }

    Idle floorShown, floorMinimised;
    QString floorFailed;
    for (int i = 0; i < runs; ++i)
        if (const QString error = measureShownThenMinimised(*server, floorProgram, false, 1920, 1080, seconds,
                                                            floorShown, floorMinimised);
            !error.isEmpty())
            floorFailed = error;
    for (const bool minimise : {true, false}) {
        const Idle &ours = minimise ? ours1080Minimised : ours1080Shown;
        const Idle &floor = minimise ? floorMinimised : floorShown;
        const QString figure = between + (minimise ? QStringLiteral(", minimised") : QStringLiteral(", shown"));
        const QString peer = minimise ? QStringLiteral("plain Qt window, minimised, from outside")
                                      : QStringLiteral("plain Qt window, shown, from outside");
        if (floor.cpu.empty())
            printMissing(figure + QStringLiteral(": the plain Qt window"), floorFailed);
        print({figure + QStringLiteral(": CPU"), ours.cpu, QStringLiteral("% of a core"), peerOf(floor.cpu), peer,
               minimise ? QStringLiteral("≤ 0.3 % of a core") : QStringLiteral("≤ 3 % of a core")});
        print({figure + QStringLiteral(": UI thread CPU"), ours.uiCpu, QStringLiteral("% of a core"), peerOf(floor.uiCpu),
               peer, {}});
        print({figure + QStringLiteral(": UI thread wake-ups"), ours.uiWakeups, QStringLiteral("/s"),
               peerOf(floor.uiWakeups), peer, minimise ? QStringLiteral("≤ 2 /s") : QString()});
        print({figure + QStringLiteral(": wake-ups of all its threads"), ours.wakeups, QStringLiteral("/s"),
               peerOf(floor.wakeups), peer, {}});
    }
}

} // namespace report
