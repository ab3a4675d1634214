#pragma once

#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <sys/resource.h>
#include <time.h>

// What a program costs while it waits, measured from inside over some
// seconds of its event loop: the CPU of the whole process (user + system, as
// a share of one core), and the user-interface thread's own CPU and
// wake-ups (its voluntary and involuntary context switches). Call it on the
// user-interface thread.
struct IdleCost {
    double cpuPercent = 0;
    double uiCpuPercent = 0;
    double uiWakeupsPerSecond = 0;
};

namespace idle_meter {

inline double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

inline double contextSwitches()
{
    QFile status(QStringLiteral("/proc/thread-self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return NAN;
    double switches = 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
            switches += line.mid(line.indexOf(':') + 1).trimmed().toDouble();
    return switches;
}

} // namespace idle_meter

inline IdleCost measureIdle(int seconds)
{
    using namespace idle_meter;
    const auto from = std::chrono::steady_clock::now();
    const double cpu = processCpuSeconds(), ui = threadCpuSeconds(), switches = contextSwitches();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    return {100 * (processCpuSeconds() - cpu) / wall, 100 * (threadCpuSeconds() - ui) / wall,
            (contextSwitches() - switches) / wall};
}
