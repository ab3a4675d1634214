// What the program costs while it waits, on a real X window (Xvfb with a
// window manager): with the preview shown against the same window
// minimised, and between the ticks of a run against the toolkit's floor, a
// window of a plain Qt program in the same state.

#include "bench/ReportTable.h"
#include "bench/Stats.h"
#include "bench/XServer.h"

#include <QCoreApplication>
#include <QJsonDocument>

namespace report {

namespace {

struct Idle {
    std::vector<double> cpu, uiCpu, wakeups;
    QString why;

    void add(const std::optional<QJsonObject> &result)
    {
        if (!result)
            return;
        cpu.push_back((*result)[QStringLiteral("cpuPercent")].toDouble());
        uiCpu.push_back((*result)[QStringLiteral("uiCpuPercent")].toDouble());
        wakeups.push_back((*result)[QStringLiteral("uiWakeupsPerSecond")].toDouble());
    }
};

std::optional<QJsonObject> floorIdle(const XServer &server, int seconds, bool minimised, QString *why)
{
    const std::optional<QByteArray> text =
        run(QCoreApplication::applicationDirPath() + QStringLiteral("/zemrak-floor-window"),
            {QStringLiteral("idle"), QString::number(seconds),
             minimised ? QStringLiteral("minimised") : QStringLiteral("shown")},
            server.environment() + runtimeFolder());
    const QJsonObject result = text ? QJsonDocument::fromJson(*text).object() : QJsonObject();
    if (!text || result.contains(QStringLiteral("error"))) {
        *why = text ? result[QStringLiteral("error")].toString() : QStringLiteral("the floor window failed");
        return std::nullopt;
    }
    return result;
}

std::optional<double> peerOf(const std::vector<double> &values)
{
    return values.empty() ? std::optional<double>() : median(values);
}

} // namespace

void windowRows(const ReportOptions &options, int runs, int seconds)
{
    const QString preview = QStringLiteral("Idle, preview shown, test pattern %1 × %2 at 30 fps, real window");
    const QString between = QStringLiteral("Between ticks (interval 60 s), test pattern 1920 × 1080 at 30 fps, real window");
    QString why;
    const std::unique_ptr<XServer> server = XServer::start(true, &why);
    if (!server) {
        printMissing(preview.arg(1280).arg(720), why);
        printMissing(between, why);
        return;
    }
    const auto probeIdle = [&](int width, int height, bool minimised, bool betweenTicks, Idle &into) {
        into.add(probe(options,
                       {QStringLiteral("window-idle"), QString::number(seconds), QString::number(width),
                        QString::number(height), QStringLiteral("30"),
                        minimised ? QStringLiteral("minimised") : QStringLiteral("shown"),
                        betweenTicks ? QStringLiteral("between-ticks") : QStringLiteral("preview")},
                       server->environment(), &into.why));
    };

    for (const auto &[width, height] : {std::pair{1280, 720}, {1920, 1080}}) {
        Idle shown, minimised;
        for (int i = 0; i < runs; ++i) {
            probeIdle(width, height, false, false, shown);
            probeIdle(width, height, true, false, minimised);
        }
        const QString figure = preview.arg(width).arg(height);
        const QString peer = QStringLiteral("same, window minimised");
        print({figure + QStringLiteral(": CPU"), shown.cpu, QStringLiteral("% of a core"), peerOf(minimised.cpu), peer,
               QStringLiteral("≤ 5 % of a core")},
              shown.why);
        print({figure + QStringLiteral(": UI thread wake-ups"), shown.wakeups, QStringLiteral("/s"),
               peerOf(minimised.wakeups), peer, {}},
              shown.why);
        if (minimised.cpu.empty())
            printMissing(figure + QStringLiteral(", minimised"), minimised.why);
    }

    for (const bool minimise : {true, false}) {
        Idle ours, floor;
        for (int i = 0; i < runs; ++i) {
            probeIdle(1920, 1080, minimise, true, ours);
            floor.add(floorIdle(*server, seconds, minimise, &floor.why));
        }
        const QString figure = between + (minimise ? QStringLiteral(", minimised") : QStringLiteral(", shown"));
        const QString peer =
            minimise ? QStringLiteral("plain Qt window, minimised") : QStringLiteral("plain Qt window, shown");
        if (floor.cpu.empty())
            printMissing(figure + QStringLiteral(": the plain Qt window"), floor.why);
        print({figure + QStringLiteral(": CPU"), ours.cpu, QStringLiteral("% of a core"), peerOf(floor.cpu), peer,
               minimise ? QStringLiteral("≤ 0.3 % of a core") : QStringLiteral("≤ 3 % of a core")},
              ours.why);
        print({figure + QStringLiteral(": UI thread CPU"), ours.uiCpu, QStringLiteral("% of a core"), peerOf(floor.uiCpu),
               peer, {}},
              ours.why);
        print({figure + QStringLiteral(": UI thread wake-ups"), ours.wakeups, QStringLiteral("/s"),
               peerOf(floor.wakeups), peer, minimise ? QStringLiteral("≤ 2 /s") : QString()},
              ours.why);
    }
}

} // namespace report
