// zemrak-bench: the benchmarks' table, and the probes it runs.
//   zemrak-bench [--quick] [--camera] [--long]   prints the table
//   zemrak-bench probe NAME ARGS...              one measurement, as JSON

#include "bench/Probes.h"
#include "bench/Report.h"
#include "ui/vcl/Application.h"

#include <QApplication>
#include <QJsonDocument>
#include <cstdio>

extern "C" {
#include <libavutil/log.h>
}

namespace {

int runProbe(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    vcl::Application::setTitle(QStringLiteral("Zemrak"));
    av_log_set_level(AV_LOG_QUIET);
    const QStringList args = application.arguments().mid(2);
    const QString name = args.value(0);
    const auto arg = [&](int i) { return args.value(i).toInt(); };
    QJsonObject result;
    if (name == QLatin1String("time-lapse"))
        result = probes::timeLapse(arg(1), arg(2));
    else if (name == QLatin1String("slow-disk"))
        result = probes::slowDisk(arg(1), arg(2), args.value(3) == QLatin1String("inline"));
    else if (name == QLatin1String("camera-freshness"))
        result = probes::cameraFreshness(arg(1));
    else if (name == QLatin1String("preview"))
        result = probes::previewCost(arg(1), arg(2), arg(3), arg(4), args.value(5) == QLatin1String("shown"));
    else if (name == QLatin1String("memory"))
        result = probes::memory(arg(1), arg(2));
    else if (name == QLatin1String("start-up"))
        result = probes::startUp();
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
    for (const QString &arg : application.arguments().mid(1)) {
        if (arg == QLatin1String("--quick"))
            options.quick = true;
        else if (arg == QLatin1String("--camera"))
            options.camera = true;
        else if (arg == QLatin1String("--long"))
            options.longRun = true;
        else {
            std::fprintf(stderr, "usage: zemrak-bench [--quick] [--camera] [--long]\n");
            return 2;
        }
    }
    return printReport(options);
}
