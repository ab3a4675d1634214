// Each encoder in a time-lapse run through a copy of the main window in this
// program (in-process: the rows read its threads and its writer's backlog,
// which the shipped program does not show), on Xvfb at 1080p
// and at 4K, with 250 ms ticks, the probe kept to four CPUs as on a machine
// with four cores: the resident memory at its peak against the same program
// before Start, and at 4K whether the ticks hold.

#include "bench/ReportTable.h"
#include "bench/Stats.h"
#include "bench/XServer.h"

namespace report {

namespace {

constexpr int cpus = 4;
constexpr int intervalMs = 250;

struct Codec {
    const char *probeName;
    const char *name;
};

constexpr Codec codecs[] = {
    {"uncompressed", "Full Frames"}, {"mjpeg", "Motion JPEG"}, {"ffv1", "FFV1"}, {"utvideo", "Ut Video"},
    {"h264", "H.264"}};

struct Runs {
    std::vector<double> peak, before, cpuPerFrame, lateP99, frames, due, drain;
    QString why;
};

} // namespace

void encoderRunRows(const ReportOptions &options, int runs, int ticks)
{
    QString why;
    const std::unique_ptr<XServer> server = XServer::start(false, &why);
    const auto label = [](const Codec &codec, int w, int h) {
        return QStringLiteral("%1, %2 × %3, ticks at 250 ms on %4 CPUs, in-process").arg(QLatin1String(codec.name)).arg(w).arg(h).arg(cpus);
    };
    if (!server) {
        for (const Codec &codec : codecs)
            printMissing(label(codec, 3840, 2160), why);
        return;
    }
    QStringList settings = server->environment();
    settings << QStringLiteral("ZEMRAK_BENCH_CPUS=%1").arg(cpus);
    for (const auto &[w, h] : {std::pair{1920, 1080}, {3840, 2160}}) {
        std::map<QString, Runs> results;
        for (int i = 0; i < runs; ++i)
            for (const Codec &codec : codecs) {
                Runs &into = results[QLatin1String(codec.probeName)];
                const auto r = probe(options,
                                     {QStringLiteral("encoder-run"), QLatin1String(codec.probeName), QString::number(w),
                                      QString::number(h), QString::number(ticks), QString::number(intervalMs)},
                                     settings, &into.why);
                if (!r)
                    continue;
                const auto value = [&](const char *key) { return (*r)[QLatin1String(key)].toDouble(); };
                std::vector<double> late = numbers((*r)[QStringLiteral("late")]);
                for (double &v : late)
                    v = std::abs(v);
                into.peak.push_back(value("residentPeakMiB") * 1.048576);
                into.before.push_back(value("residentBeforeMiB") * 1.048576);
                into.cpuPerFrame.push_back(value("writerCpuMsPerFrame"));
                into.lateP99.push_back(percentile(late, 0.99));
                into.frames.push_back(value("framesInFile"));
                into.due.push_back(ticks + 1);
                into.drain.push_back(value("drainMs"));
            }
        for (const Codec &codec : codecs) {
            const Runs &r = results[QLatin1String(codec.probeName)];
            const QString figure = label(codec, w, h);
            const bool fourK = w == 3840;
            print({figure + QStringLiteral(": RSS at its peak"), r.peak, QStringLiteral("MB"), medianOrNan(r.before),
                   QStringLiteral("same copy before Start, in-process"), fourK ? QStringLiteral("≤ 400 MB") : QString()},
                  r.why);
            if (!fourK)
                continue;
            print({figure + QStringLiteral(": CPU per frame of the writer's threads"), r.cpuPerFrame,
                   QStringLiteral("ms"), {}, {}, {}},
                  r.why);
            print({figure + QStringLiteral(": tick lateness p99"), r.lateP99, QStringLiteral("ms"), {}, {},
                   QStringLiteral("≤ 5 ms")},
                  r.why);
            print({figure + QStringLiteral(": frames in the file"), r.frames, QStringLiteral("frames"),
                   medianOrNan(r.due), QStringLiteral("ticks due"), QStringLiteral("= ticks due")},
                  r.why);
            print({figure + QStringLiteral(": Stop waited for the writer"), r.drain, QStringLiteral("ms"), {}, {},
                   QStringLiteral("≤ 250 ms (one tick)")},
                  r.why);
        }
    }
}

} // namespace report
