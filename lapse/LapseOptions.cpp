/*
 * Turns zemrak-lapse's arguments into a LapseOptions, or into one sentence saying what is wrong
 * with them, and writes the help from the same table. parseLapseOptions splits an argument into
 * name and value, findOption finds its row, and the row's function checks the value and stores it.
 * The first problem ends the parsing, so a half-filled LapseOptions does not reach the caller. The
 * one check that involves two options waits until all arguments are read.
 */
#include "lapse/LapseOptions.h"

#include "lapse/ScheduleSpec.h"
#include "capture/service/CaptureSettings.h"
#include "outside/mqtt/MqttAddress.h"

#include <cmath>
#include <functional>

namespace {

// One option: its name, the word for its value in the help (empty where it
// takes none), what it does, and how its value goes into the options (an
// error text where the value is not understood). A new option is one row
// more in the table below.
struct Option {
    // Without the leading dashes, which the parser strips before it compares.
    const char *name;
    // Null, rather than an empty string, marks an option without a value: the parser tests this
    // pointer before it takes the next argument, and the help before it prints the word.
    const char *value;
    const char *help;
    // Returns an empty text on success; anything else stops the parsing and is what the caller
    // gets back. An option without a value is called with an empty one.
    std::function<QString(LapseOptions &options, const QString &value)> take;
};

std::optional<double> number(const QString &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && std::isfinite(value) ? std::optional(value) : std::nullopt;
}

// Both bounds are allowed values. Text that is empty, has a fraction such as 1.5 or overflows 64
// bits fails in toLongLong and gives nullopt, just as a number out of range does.
std::optional<std::int64_t> wholeNumber(const QString &text, std::int64_t least, std::int64_t most)
{
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    return ok && value >= least && value <= most ? std::optional<std::int64_t>(value) : std::nullopt;
}

// The window's longest interval: 23 hours, 59 minutes, 59.75 seconds. A day
// is a round figure near it.
constexpr double longestIntervalSeconds = 86400;
constexpr std::int64_t mostFrames = 1'000'000'000'000;
// A hundred years of 366 days, 3,162,240,000 seconds. The LL keeps the product in 64 bits, as it
// is too large for a 32-bit int.
constexpr std::int64_t longestDurationSeconds = 100LL * 366 * 86400;

// Built on the first call and kept until the program ends, so the pointers findOption hands out
// stay valid. The order of the rows is their order in the help.
const std::vector<Option> &options()
{
    static const std::vector<Option> table = {
        {"camera", "ID", "the camera: its number in --list-cameras, its device (/dev/video2), or test-pattern",
         [](LapseOptions &o, const QString &v) {
             if (v.trimmed().isEmpty())
                 return QStringLiteral("--camera needs a camera: its number in --list-cameras or its device");
             o.camera = v.trimmed();
             return QString();
         }},
        {"list-cameras", nullptr, "list the cameras there are, and end",
         [](LapseOptions &o, const QString &) {
             o.listCameras = true;
             return QString();
         }},
        {"interval", "SECONDS", "the time between frames, such as 60 or 0.5",
         [](LapseOptions &o, const QString &v) {
             const std::optional<double> seconds = number(v);
             if (!seconds || *seconds <= 0 || *seconds > longestIntervalSeconds)
                 return QStringLiteral("--interval takes seconds above 0 and at most %1, such as 60 or 0.5, not "
                                       "\"%2\"")
                     .arg(longestIntervalSeconds)
                     .arg(v);
             // Rounded to the nearest millisecond: 0.5 becomes 500, while 0.0004 is above 0 yet
             // rounds to 0, which the next check refuses.
             const auto ms = std::chrono::milliseconds(std::llround(*seconds * 1000));
             if (ms.count() == 0)
                 return QStringLiteral("--interval %1 is shorter than a millisecond").arg(v);
             o.interval = ms;
             return QString();
         }},
        {"frames", "N", "end once N frames are taken",
         [](LapseOptions &o, const QString &v) {
             // A value that is refused leaves the field empty, and the next line tells success
             // from failure by that.
             o.frames = wholeNumber(v, 1, mostFrames);
             return o.frames ? QString() : QStringLiteral("--frames takes a whole number above 0, not \"%1\"").arg(v);
         }},
        {"duration", "SECONDS", "end so many seconds after the start",
         [](LapseOptions &o, const QString &v) {
             o.durationSeconds = wholeNumber(v, 1, longestDurationSeconds);
             return o.durationSeconds
                        ? QString()
                        : QStringLiteral("--duration takes whole seconds above 0, such as 3600, not \"%1\"").arg(v);
         }},
        {"schedule", "SPEC", "take frames only in these windows, such as 07:00-19:00 or \"daylight +10 -10 Mon-Fri\"",
         [](LapseOptions &o, const QString &v) {
             ScheduleSpec spec = parseScheduleSpec(v);
             if (!spec.problem.isEmpty())
                 return QStringLiteral("--schedule: %1").arg(spec.problem);
             o.schedule = std::move(spec.schedule);
             return QString();
         }},
        {"output", "FILE", "the capture file (.avi or .mp4) for this run; the window's choice stays as it is",
         [](LapseOptions &o, const QString &v) {
             // Only an empty name is refused. The name is stored untrimmed, since spaces can be
             // part of a file name.
             if (v.isEmpty())
                 return QStringLiteral("--output needs a file name");
             o.output = v;
             return QString();
         }},
        {"copy-to", "REMOTE:PATH", "copy each finished file there with rclone, a remote of your rclone.conf",
         [](LapseOptions &o, const QString &v) {
             if (const QString problem = CaptureSettings::copyToProblem(v); !problem.isEmpty())
                 return QStringLiteral("--copy-to %1").arg(problem);
             o.copyTo = v;
             return QString();
         }},
        {"split", "daily|hourly", "end the file at midnight or on the hour and go on in a new one",
         [](LapseOptions &o, const QString &v) {
             o.split = fileSplitFromText(v);
             // Blank text is refused by a test of its own, whatever fileSplitFromText makes of it.
             if (!o.split || v.trimmed().isEmpty())
                 return QStringLiteral("--split takes daily, hourly or never, not \"%1\"").arg(v);
             return QString();
         }},
        {"delete-after-copy", nullptr, "remove a file from here once rclone has copied it whole",
         [](LapseOptions &o, const QString &) {
             o.deleteAfterCopy = true;
             return QString();
         }},
        {"http", "ADDRESS:PORT",
         "serve a status page there, such as 127.0.0.1:8080; any address but this machine's needs a password",
         [](LapseOptions &o, const QString &v) {
             QString problem;
             o.http = parseListenAddress(v, &problem);
             return o.http ? QString() : QStringLiteral("--http: %1").arg(problem);
         }},
        {"password-file", "FILE",
         "the status page's password: the first line of a file only its owner may read, made where there is none",
         [](LapseOptions &o, const QString &v) {
             if (v.isEmpty())
                 return QStringLiteral("--password-file needs a file name");
             o.passwordFile = v;
             return QString();
         }},
        {"on-event", "COMMAND",
         "run COMMAND by /bin/sh for each event of the run, the event in $ZEMRAK_EVENT (\"\" for none)",
         [](LapseOptions &o, const QString &v) {
             // Tested before the trimming, so even a line break at the very end is refused. An
             // empty command is accepted and stored as an empty string, which stays distinct from
             // the option not being given.
             if (v.contains(u'\n') || v.contains(u'\r'))
                 return QStringLiteral("--on-event takes a command of one line");
             o.onEvent = v.trimmed();
             return QString();
         }},
        {"mqtt", "URL", "publish the run to an MQTT broker, mqtt://[USER[:PASSWORD]@]HOST[:PORT] or mqtts://..., "
                        "with Home Assistant's discovery",
         [](LapseOptions &o, const QString &v) {
             QString problem;
             // Parsed only to check it: the address is stored as the text that was given.
             if (!parseMqttAddress(v, &problem))
                 return QStringLiteral("--mqtt: %1").arg(problem);
             o.mqtt = v;
             return QString();
         }},
        {"mqtt-password-file", "FILE", "the broker's password, the first line of a file that only you may read "
                                       "(or ZEMRAK_MQTT_PASSWORD)",
         [](LapseOptions &o, const QString &v) {
             if (v.isEmpty())
                 return QStringLiteral("--mqtt-password-file needs a file name");
             o.mqttPasswordFile = v;
             return QString();
         }},
        {"mqtt-name", "NAME", "the camera's name in the MQTT topics (zemrak/MACHINE/NAME/...) and in Home Assistant",
         [](LapseOptions &o, const QString &v) {
             if (v.trimmed().isEmpty())
                 return QStringLiteral("--mqtt-name needs a name");
             o.mqttName = v.trimmed();
             return QString();
         }},
        {"help", nullptr, "show this help, and end",
         [](LapseOptions &o, const QString &) {
             // Only a flag is set. The arguments after it are still read, and a mistake in them is
             // reported instead.
             o.help = true;
             return QString();
         }},
        {"version", nullptr, "show the version, and end",
         [](LapseOptions &o, const QString &) {
             o.version = true;
             return QString();
         }},
    };
    return table;
}

// The match is exact: case counts, and a shortened name such as "cam" finds nothing and gives
// null.
const Option *findOption(const QString &name)
{
    for (const Option &option : options())
        if (name == QLatin1String(option.name))
            return &option;
    return nullptr;
}

} // namespace

ParsedOptions parseLapseOptions(const QStringList &arguments)
{
    // One object collects all the options, so when an option is repeated the later value replaces
    // the earlier one.
    LapseOptions result;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        // Refuses plain words, single-dash options and a bare "--".
        if (!argument.startsWith(QLatin1String("--")) || argument.size() == 2)
            return QStringLiteral("\"%1\" is not an option; see zemrak-lapse --help").arg(argument);
        const qsizetype equals = argument.indexOf(u'=');
        // Split at the first equals sign, so a value may contain more of them. In "--interval=60"
        // the sign is at 10: the name is the 8 characters from 2, the value starts at 11. Without
        // a sign, -1 takes the rest.
        const QString name = argument.mid(2, equals < 0 ? -1 : equals - 2);
        const Option *option = findOption(name);
        if (!option)
            return QStringLiteral("--%1 is not an option; see zemrak-lapse --help").arg(name);
        QString value;
        if (option->value) {
            if (equals >= 0)
                value = argument.mid(equals + 1);
            else if (i + 1 < arguments.size())
                value = arguments[++i];
            else
                return QStringLiteral("--%1 needs a value: --%1 %2").arg(name, QLatin1String(option->value));
        } else if (equals >= 0) {
            return QStringLiteral("--%1 takes no value").arg(name);
        }
        if (const QString problem = option->take(result, value); !problem.isEmpty())
            return problem;
    }
    // Checked after the loop so that --password-file may come before --http.
    if (result.passwordFile && !result.http)
        return QStringLiteral("--password-file is the status page's: it goes with --http");
    return result;
}

QString lapseUsage()
{
    QString text = QStringLiteral("Usage: zemrak-lapse [OPTION]...\n"
                                  "Takes a time lapse with no window: one camera frame into the capture file every "
                                  "interval.\nWhat is not given is taken from the window's settings.\n\n");
    for (const Option &option : options()) {
        QString left = QStringLiteral("  --%1").arg(QLatin1String(option.name));
        if (option.value)
            left += u' ' + QLatin1String(option.value);
        // leftJustified pads but does not cut: "  --camera ID" has 13 characters and is filled to
        // 24, while "  --mqtt-password-file FILE" has 27 and pushes its help text to the right.
        text += left.leftJustified(24) + u' ' + QLatin1String(option.help) + u'\n';
    }
    text += QStringLiteral("\nSee zemrak-lapse(1) for the schedule's forms.\n");
    return text;
}
