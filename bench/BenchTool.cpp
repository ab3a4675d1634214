// zemrak-bench: the benchmarks' table, and the probes it runs.
//   zemrak-bench [--quick] [--camera] [--long] [--only GROUP,...]   prints the table
//   zemrak-bench probe NAME ARGS...              one measurement, as JSON

#include "bench/Probes.h"
#include "bench/Report.h"
#include "bench/RestOutside.h"
#include "ui/vcl/Application.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <cstdio>
#include <sched.h>

extern "C" {
#include <libavutil/log.h>
}

namespace {

// With ZEMRAK_BENCH_CPUS=N, the probe and every thread it starts run on N
// of the CPUs it may use, as on a machine with N cores.
void keepToCpus()
{
    const int wanted = qEnvironmentVariableIntValue("ZEMRAK_BENCH_CPUS");
    cpu_set_t allowed, chosen;
    if (wanted <= 0 || sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return;
    CPU_ZERO(&chosen);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < wanted; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &chosen);
            ++taken;
        }
    sched_setaffinity(0, sizeof chosen, &chosen);
}

int runProbe(int argc, char **argv)
{
    keepToCpus();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    vcl::Application::setTitle(QStringLiteral("Zemrak"));
    av_log_set_level(AV_LOG_QUIET);
    const QStringList args = application.arguments().mid(2);
    const QString name = args.value(0);
    const auto arg = [&](int i) { return args.value(i).toInt(); };
    QJsonObject result;
    if (name == QLatin1String("slow-disk"))
        result = probes::slowDisk(arg(1), arg(2), args.value(3) == QLatin1String("inline"));
    else if (name == QLatin1String("unfinished-file"))
        result = probes::unfinishedFile(args.value(1), args.value(2), args.value(3).toULongLong());
    else if (name == QLatin1String("camera-freshness"))
        result = probes::cameraFreshness(arg(1));
    else if (name == QLatin1String("camera-idle"))
        result = probes::cameraIdle(arg(1));
    else if (name == QLatin1String("libcamera-idle"))
        result = probes::libcameraIdle(arg(1));
    else if (name == QLatin1String("rest-outside")) {
        // "unbind-vivid": the camera also goes away, as an unplugged one
        // does, by unbinding vivid's driver (root, in the camera VM).
        CameraThere vivid;
        if (args.value(7) == QLatin1String("unbind-vivid"))
            vivid = [](bool there) {
                QFile control(QStringLiteral("/sys/bus/platform/drivers/vivid/") +
                              (there ? QStringLiteral("bind") : QStringLiteral("unbind")));
                return control.open(QIODevice::WriteOnly) && control.write("vivid.0") == 7;
            };
        result = restOutsideOnItsOwnServer({arg(2), arg(5), arg(6), 30, args.value(1)}, arg(3), arg(4), vivid);
    }
    else if (name == QLatin1String("encoder-run"))
        result = probes::encoderRun(args.value(1), arg(2), arg(3), arg(4), arg(5));
    else {
        std::fprintf(stderr, "zemrak-bench: no probe %s\n", qPrintable(name));
        return 2;
    }
    std::fputs(QJsonDocument(result).toJson(QJsonDocument::Compact).constData(), stdout);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::string_view(argv[1]) == "probe")
        return runProbe(argc, argv);
    QCoreApplication application(argc, argv);
    ReportOptions options;
    options.self = QCoreApplication::applicationFilePath();
    const QStringList arguments = application.arguments().mid(1);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        if (arg == QLatin1String("--only") && i + 1 < arguments.size())
            options.only = arguments[++i].split(u',');
        else if (arg == QLatin1String("--quick"))
            options.quick = true;
        else if (arg == QLatin1String("--camera"))
            options.camera = true;
        else if (arg == QLatin1String("--long"))
            options.longRun = true;
        else {
            std::fprintf(stderr, "usage: zemrak-bench [--quick] [--camera] [--long] [--only GROUP,...]\n"
                                 "groups: ticks busy-disk slow-disk hung-disk hung-memory camera encode size-quality photographs window rest memory encoders start-up frame-size file-writes lapse carry-on mqtt\n");
            return 2;
        }
    }
    return printReport(options);
}
