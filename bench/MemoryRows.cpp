// The shipped program's memory, read from outside (/proc): what it holds
// with its window shown before Start, against the toolkit's floor, and how
// its resident memory grows over a long run of small frames.

#include "bench/ReportTable.h"
#include "bench/Shipped.h"
#include "bench/Stats.h"

#include <QCoreApplication>
#include <thread>

namespace report {

void memoryRows(const ReportOptions &, int runs, int firstFrames, int allFrames)
{
    const QString before = QStringLiteral("Memory before Start, window shown, test pattern 1920 × 1080 at 30 fps, the "
                                          "shipped program, from outside");
    const QString growth = QStringLiteral("RSS growth from %1 to %2 frames (160 × 120 at 60 fps, ticks at 20 ms), the "
                                          "shipped program, from outside")
                               .arg(firstFrames)
                               .arg(allFrames);
    QString why;
    const std::unique_ptr<XServer> server = XServer::start(true, &why);
    if (!server) {
        printMissing(before, why);
        printMissing(growth, why);
        return;
    }
    const QString floorProgram = QCoreApplication::applicationDirPath() + QStringLiteral("/zemrak-floor-window");
    std::vector<double> rss, pss, floorRss, floorPss, grown, rate;
    QString failed;
    for (int i = 0; i < runs; ++i)
        for (const bool ours : {true, false}) {
            const std::unique_ptr<ShippedRun> run = ShippedRun::start(
                *server, ours ? QStringLiteral(ZEMRAK_PROGRAM) : floorProgram, {60000, 1920, 1080, 30}, &failed);
            if (!run)
                continue;
            std::this_thread::sleep_for(std::chrono::seconds(2)); // settle
            (ours ? rss : floorRss).push_back(statusKiB(run->pid(), "VmRSS:") / 1024);
            (ours ? pss : floorPss).push_back(pssKiB(run->pid()) / 1024);
        }
    const QString peer = QStringLiteral("plain Qt window, from outside");
    print({before + QStringLiteral(": RSS"), rss, QStringLiteral("MiB"), medianOrNan(floorRss), peer, {}}, failed);
    print({before + QStringLiteral(": PSS (its share of pages it shares)"), pss, QStringLiteral("MiB"),
           medianOrNan(floorPss), peer, {}},
          failed);

    // The frames the file's headers count, polled; the resident memory when
    // the count first reaches each mark.
    for (int i = 0; i < runs; ++i) {
        const std::unique_ptr<ShippedRun> run =
            ShippedRun::start(*server, QStringLiteral(ZEMRAK_PROGRAM), {20, 160, 120, 60}, &failed);
        if (!run)
            continue;
        if (const QString error = run->pressStart(); !error.isEmpty()) {
            failed = error;
            continue;
        }
        double first = NAN;
        Clock::time_point firstAt;
        const auto until = Clock::now() + std::chrono::milliseconds(allFrames * 20 * 3 + 10000);
        while (Clock::now() < until) {
            const quint32 frames = framesOnDisk(run->captureFile()).value_or(0);
            if (std::isnan(first) && frames >= quint32(firstFrames)) {
                first = statusKiB(run->pid(), "VmRSS:");
                firstAt = Clock::now();
            }
            if (frames >= quint32(allFrames)) {
                grown.push_back((statusKiB(run->pid(), "VmRSS:") - first) / 1024);
                rate.push_back(double(allFrames - firstFrames) /
                               std::chrono::duration<double>(Clock::now() - firstAt).count());
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (Clock::now() >= until)
            failed = QStringLiteral("the frames did not come");
    }
    print({growth, grown, QStringLiteral("MiB"), {}, {}, QStringLiteral("≤ 1 MiB")}, failed);
    print({QStringLiteral("Frames on disk per second over that run"), rate, QStringLiteral("frames/s"), {}, {},
           {}},
          failed);
}

} // namespace report
