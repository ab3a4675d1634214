/*
 * Turns the options into a setup the run can use, taking what they leave out from the stored
 * settings. The camera is settled first, then the interval, then the schedule, and the first of
 * them that cannot be used returns its message in place of the setup. The number cameraList prints
 * for a camera is the index findCamera accepts and the setup keeps.
 */
#include "lapse/LapseSetup.h"

#include "capture/service/CaptureSession.h"
#include "settings/SettingsFile.h"

#include <QStringList>
#include <algorithm>

using namespace std::chrono;

// Each box is clamped by itself before the sum, so a negative value counts as 0 and a SEC of 75 as
// 59. With nothing stored the sum is 20 seconds; with each box at 0 it is 0, which
// resolveLapseSetup refuses.
milliseconds windowInterval()
{
    const SettingsFile settings;
    const auto read = [&](const char *key, int defaultValue, int most) {
        return std::clamp(settings.readInteger(QStringLiteral("INTERVAL"), QLatin1String(key), defaultValue), 0, most);
    };
    return milliseconds(read("MSEC", 0, 750)) + seconds(read("SEC", 20, 59)) + minutes(read("MINS", 0, 59)) +
           hours(read("HOUR", 0, 23));
}

QString cameraList(CaptureSession &session)
{
    QStringList lines;
    const std::vector<DriverEntry> drivers = session.drivers();
    for (std::size_t i = 0; i < drivers.size(); ++i) {
        const DriverEntry &d = drivers[i];
        lines << QStringLiteral("%1  %2%3").arg(i).arg(d.name, d.place.isEmpty() ? QString() : QStringLiteral("  ") + d.place);
    }
    if (lines.isEmpty())
        lines << QStringLiteral("No camera found.");
    return lines.join(u'\n') + u'\n';
}

namespace {

std::optional<std::size_t> findCamera(const std::vector<DriverEntry> &drivers, const QString &id)
{
    bool isNumber = false;
    const qulonglong index = id.toULongLong(&isNumber);
    // A number is only tried as an index: with two cameras, 2 finds nothing, even where a camera
    // is named 2. Of cameras sharing a name, the first wins.
    if (isNumber)
        return index < drivers.size() ? std::optional<std::size_t>(index) : std::nullopt;
    for (std::size_t i = 0; i < drivers.size(); ++i)
        if (drivers[i].identity == id || drivers[i].place == id || drivers[i].name.compare(id, Qt::CaseInsensitive) == 0)
            return i;
    return std::nullopt;
}

} // namespace

ResolvedSetup resolveLapseSetup(const LapseOptions &options, CaptureSession &session)
{
    LapseSetup setup;
    if (options.camera && (*options.camera == QLatin1String("test-pattern") || options.camera->startsWith(u'/')))
        qputenv("ZEMRAK_DRIVER", options.camera->toLocal8Bit());
    // Listed after ZEMRAK_DRIVER is set, so that the list can follow it.
    const std::vector<DriverEntry> drivers = session.drivers();
    if (options.camera && options.camera->startsWith(u'/') && drivers.empty())
        return QStringLiteral("%1 is not a camera").arg(*options.camera);
    if (options.camera && !options.camera->startsWith(u'/')) {
        const std::optional<std::size_t> index = findCamera(drivers, *options.camera);
        if (!index)
            return QStringLiteral("There is no camera %1; zemrak-lapse --list-cameras lists the cameras there are")
                .arg(*options.camera);
        setup.driverIndex = *index;
    }
    if (drivers.empty())
        return QStringLiteral("No camera found; zemrak-lapse --list-cameras lists the cameras there are");
    // A device path was not looked up, so its index is still 0, the first driver listed; the
    // checks above make sure there is one.
    setup.cameraName = drivers[setup.driverIndex].name;

    setup.interval = options.interval ? *options.interval : windowInterval();
    if (setup.interval.count() == 0)
        return QStringLiteral("The window's interval is 0, which takes frames only when Snap is pressed: give one "
                              "with --interval SECONDS");

    if (options.schedule) {
        // The windows given; the place they are reckoned for and the ends
        // from the store, unless given too.
        Schedule schedule = session.schedule();
        // Both lists are replaced, even by an empty one: daylight alone drops the store's clock
        // windows too.
        schedule.daily = options.schedule->daily;
        schedule.sun = options.schedule->sun;
        if (options.schedule->place != Place{})
            schedule.place = options.schedule->place;
        if (!schedule.sun.empty() && schedule.place == Place{})
            return QStringLiteral("--schedule: the sun's windows need the place: add \"at LATITUDE LONGITUDE\", such "
                                  "as at 52.52 13.405, or set it in the window's Schedule dialog");
        setup.runSchedule = std::move(schedule);
    }
    return setup;
}
