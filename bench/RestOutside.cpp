#include "bench/RestOutside.h"

#include <QDateTime>
#include <QJsonArray>
#include <thread>

QJsonObject restFromOutside(const XServer &server, const ShippedRun::Setup &setup, int windows, int windowSeconds,
                            QString *why)
{
    const int intervalMs = setup.intervalMs;
    const std::unique_ptr<ShippedRun> run = ShippedRun::start(server, QStringLiteral(ZEMRAK_PROGRAM), setup, why);
    if (!run)
        return {};
    if (const QString error = run->pressStart(); !error.isEmpty()) {
        *why = error;
        return {};
    }
    // The file is there: the first tick, at Start, has been.
    const qint64 startedMs = QDateTime::currentMSecsSinceEpoch();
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
    const qint64 restFrom = startedMs + 2 * qint64(intervalMs) + 1500;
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

QJsonObject restOutsideOnItsOwnServer(const ShippedRun::Setup &setup, int windows, int windowSeconds)
{
    QString why;
    QJsonObject result;
    if (const std::unique_ptr<XServer> server = XServer::start(true, &why))
        result = restFromOutside(*server, setup, windows, windowSeconds, &why);
    if (result.isEmpty())
        return {{QStringLiteral("error"), why}};
    return result;
}
