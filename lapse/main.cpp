// zemrak-lapse: a time lapse with no window, for a machine with no screen.

#include "capture/service/CaptureSession.h"
#include "capture/service/CaptureSettings.h"
#include "capture/service/ErrorReporter.h"
#include "capture/service/run/ExitWait.h"
#include "lapse/LapseOptions.h"
#include "lapse/LapseOutput.h"
#include "lapse/LapseRun.h"
#include "lapse/LapseSetup.h"
#include "lapse/LapseStatusSource.h"
#include "outside/status/PagePassword.h"
#include "outside/status/StatusPage.h"
#include "lapse/SignalStop.h"
#include "outside/copies/Copies.h"
#include "outside/events/EventCommands.h"
#include "outside/mqtt/MqttAddress.h"
#include "outside/mqtt/MqttSetup.h"

#include <QCoreApplication>
#include <QStringList>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <cstring>

namespace {

// As the usual tools: 2 for a command line that cannot be used.
constexpr int badUsage = 2;

int refuse(const QString &why)
{
    std::fprintf(stderr, "zemrak-lapse: %s\n", qPrintable(why));
    return badUsage;
}

} // namespace

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // A broker's password given on the command line is read; what every
    // local user sees in /proc from now on is x's in its place.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--mqtt=", 7) == 0 || (i > 1 && std::strcmp(argv[i - 1], "--mqtt") == 0))
            hidePasswordInArgument(argv[i]);
    const ParsedOptions parsed = parseLapseOptions(arguments);
    if (const QString *problem = std::get_if<QString>(&parsed))
        return refuse(*problem);
    const LapseOptions &options = std::get<LapseOptions>(parsed);
    if (options.help) {
        std::fputs(qPrintable(lapseUsage()), stdout);
        return EXIT_SUCCESS;
    }
    if (options.version) {
        std::printf("zemrak-lapse %s\n", ZEMRAK_VERSION);
        return EXIT_SUCCESS;
    }

    // No GUI application: nothing here needs a display, a platform plugin
    // or Qt's fonts (the time stamp draws its own text).
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zemrak-lapse"));

    LapseOutput output;
    // The service's notices are lines of the output, on this thread.
    setErrorReporter([&output](const Notice &notice) { output.line(notice.text); });
    CaptureSession session;
    if (options.listCameras) {
        std::fputs(qPrintable(cameraList(session)), stdout);
        return EXIT_SUCCESS;
    }
    const ResolvedSetup resolved = resolveLapseSetup(options, session);
    if (const QString *problem = std::get_if<QString>(&resolved))
        return refuse(*problem);
    const LapseSetup &setup = std::get<LapseSetup>(resolved);

    if (options.output && !session.setCaptureFile(*options.output, CaptureSession::Keep::ThisSessionOnly))
        return refuse(QStringLiteral("--output %1: no file can be made there").arg(*options.output));
    session.setRunSchedule(setup.runSchedule);
    if (options.split)
        session.setFileSplit(options.split);
    // Each file finished, each part of a split run, is copied where asked.
    Copies copies(CaptureSettings::standardPath());
    copies.setCopyTo(options.copyTo);
    if (options.deleteAfterCopy)
        copies.setDeleteAfterCopy(true);
    session.addEventSink(copies.sink());
    // The command for each event: the command line's, else the store's as
    // each event comes. What it prints goes to standard error.
    EventCommands commands(
        [given = options.onEvent, store = CaptureSettings::standardPath()] {
            return given ? *given : CaptureSettings::load(store).eventCommand();
        },
        {}, [](const QString &line) { std::fprintf(stderr, "zemrak-lapse: %s\n", qPrintable(LapseOutput::plain(line))); });
    session.addEventSink(commands.sink());

    // The run's state, events and frames to an MQTT broker, where one is chosen.
    QString mqttProblem;
    std::unique_ptr<MqttReporter> mqtt =
        startMqtt(session, CaptureSettings::load(), {options.mqtt, options.mqttPasswordFile, options.mqttName},
                  setup.cameraName, QStringLiteral(ZEMRAK_VERSION), [&output](const QString &line, bool) { output.line(line); },
                  &mqttProblem);
    if (!mqttProblem.isEmpty())
        return refuse(mqttProblem);

    int status = EXIT_SUCCESS;
    LapseRun run(session, {setup.cameraName, setup.interval, options.frames,
                           options.durationSeconds ? std::optional(std::chrono::seconds(*options.durationSeconds))
                                                   : std::nullopt},
                 output);
    // The status page, where asked for: it outlives nothing it shows. A
    // run stopped from the page leaves the program serving it, for Start.
    std::unique_ptr<LapseStatusSource> pageSource;
    std::unique_ptr<StatusPage> page;
    if (options.http) {
        pageSource = std::make_unique<LapseStatusSource>(session, run, output);
        StatusPage::Options pageOptions;
        pageOptions.listen = *options.http;
        pageOptions.passwordFile = options.passwordFile.value_or(QString());
        QString made, problem;
        page = StatusPage::start(*pageSource, pageOptions, &made, &problem);
        if (!page) {
            std::fprintf(stderr, "zemrak-lapse: %s\n", qPrintable(problem));
            return EXIT_FAILURE;
        }
        if (!made.isEmpty())
            output.line(QStringLiteral("The status page's password is %1 (kept in %2; this is the only time it is "
                                       "shown).")
                            .arg(made, pageOptions.passwordFile.isEmpty() ? defaultPasswordFile()
                                                                          : pageOptions.passwordFile));
        output.line(QStringLiteral("Status page at %1").arg(page->url()));
        session.addEventSink(page->eventSink());
    }
    run.onFinished = [&pageSource] {
        if (!pageSource || !pageSource->stoppedFromThePage())
            QCoreApplication::quit();
    };
    if (mqtt)
        run.onRequest = [&mqtt](bool added) { mqtt->afterRequest(added); };
    bool signalled = false;
    const SignalStop stopOnSignal([&] {
        signalled = true;
        if (run.isRunning())
            run.stop(QStringLiteral("asked to end"));
        else
            QCoreApplication::quit();
    });
    if (!session.connectDriver(setup.driverIndex)) {
        // What went wrong has been told; a service restarts us later, when
        // the camera may be there.
        QCoreApplication::processEvents();
        output.line(QStringLiteral("No time lapse: %1 cannot be used.").arg(setup.cameraName));
        status = EXIT_FAILURE;
    } else if (const ErrorOr<void> started = run.start(); !started) {
        QCoreApplication::processEvents();
        output.line(QStringLiteral("No time lapse: %1.").arg(started.errorText()));
        status = EXIT_FAILURE;
    } else {
        application.exec();
    }

    // The camera's setup is kept and the file finished; a slow disk gets
    // half a minute for both, and what they tell meanwhile is said.
    session.disconnectDriver();
    if (!exitWait::forFiles(QStringLiteral("zemrak-lapse")))
        std::_Exit(EXIT_FAILURE);
    QCoreApplication::processEvents();
    if (status == EXIT_SUCCESS)
        output.line(QStringLiteral("%1 is finished.").arg(session.captureFile()));
    if (mqtt) {
        const MqttPublisher::Counts counts = mqtt->publisher().counts();
        mqtt.reset();
        QCoreApplication::processEvents();
        output.line(QStringLiteral("MQTT: %1 messages published, %2 acknowledged, %3 dropped while the broker was away "
                                   "or behind, %4 connections.")
                        .arg(counts.published)
                        .arg(counts.acknowledged)
                        .arg(counts.dropped)
                        .arg(counts.connections));
    }
    // The copies of what this run finished, unless a remote is away or the
    // program was asked to end: then they wait for the next start.
    if (!copies.waiting().empty() && !signalled) {
        const auto files = [](std::size_t n) {
            return n == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(n);
        };
        output.line(QStringLiteral("Copying %1 with rclone...").arg(files(copies.waiting().size())));
        copies.finishBeforeExit(signalled);
        if (!copies.waiting().empty())
            output.line(QStringLiteral("%1 wait to be copied at the next start.").arg(files(copies.waiting().size())));
    }
    setErrorReporter({});
    return status;
}
