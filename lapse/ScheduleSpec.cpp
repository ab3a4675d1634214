/*
 * Parses the text of a schedule into windows by the clock, windows by the sun and a place. The
 * text is cut at commas, then each item at spaces, and the first word decides how the rest is
 * read. As a list of days is cut at its commas too, a pointer to the last window's days carries
 * over from item to item. The first item not understood ends the parse with a problem and an empty
 * schedule.
 */
#include "lapse/ScheduleSpec.h"

#include "capture/service/schedule/ScheduleText.h"

#include <QStringList>
#include <QTime>
#include <cmath>
#include <optional>

namespace {

// More than anyone sets by hand, as the store allows.
constexpr std::size_t mostWindows = 24;

// "Mon", "Fri-Mon": the days, or nothing where it is not a day.
std::optional<Weekdays> days(const QString &word)
{
    return word.contains(u',') ? std::nullopt : weekdaysFromText(word);
}

// The hour may have one digit or two. 22:00:30 does not fit the first format and is read by the
// second; 24:00 fits neither.
std::optional<QTime> clockTime(const QString &text)
{
    for (const char *format : {"H:mm", "H:mm:ss"}) {
        const QTime time = QTime::fromString(text, QLatin1String(format));
        if (time.isValid())
            return time;
    }
    return std::nullopt;
}

// Both ends of the range are allowed. A missing word comes in as an empty string, fails the
// conversion and gives nothing.
std::optional<double> number(const QString &text, double low, double high)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && std::isfinite(value) && value >= low && value <= high ? std::optional(value) : std::nullopt;
}

// Whole minutes up to twelve hours either way: +10 gives 10, while 10.5 and 721 give nothing.
std::optional<int> minutes(const QString &text)
{
    const std::optional<double> value = number(text, -720, 720);
    return value && *value == std::trunc(*value) ? std::optional(int(*value)) : std::nullopt;
}

} // namespace

ScheduleSpec parseScheduleSpec(const QString &text)
{
    ScheduleSpec spec;
    // Starts again from an empty spec, so that windows read before the problem are not handed back
    // with it.
    const auto refuse = [&](const QString &why) {
        spec = ScheduleSpec{};
        spec.problem = why;
        return spec;
    };
    // The days of the last window, where a list of them goes on past a comma.
    Weekdays *lastDays = nullptr;
    const QStringList items = text.split(u',');
    for (const QString &item : items) {
        // Spaces around an item or doubled within it do not count, but an item with no words is
        // refused, so a comma at the end is an error.
        QStringList words = item.split(u' ', Qt::SkipEmptyParts);
        if (words.isEmpty())
            return refuse(QStringLiteral("an empty item in \"%1\"").arg(text));
        // "Sat,Sun": a day alone after a comma is one more day of the window before.
        if (words.size() == 1 && lastDays && days(words[0])) {
            *lastDays |= *days(words[0]);
            continue;
        }
        const QString kind = words[0].toLower();
        if (kind == QLatin1String("at")) {
            // QStringList::value gives an empty string past the end, so a short item such as "at
            // 52.52" can be read before its size is checked.
            const std::optional<double> latitude = number(words.value(1), -90, 90);
            const std::optional<double> longitude = number(words.value(2), -180, 180);
            if (words.size() != 3 || !latitude || !longitude)
                return refuse(QStringLiteral("\"%1\" is not a place: at LATITUDE LONGITUDE, such as at 52.52 13.405")
                                  .arg(item.trimmed()));
            spec.schedule.place = {*latitude, *longitude};
            // A day after a place belongs to no window: in "daylight Sat,at 52.52 13.405,Sun" the
            // Sun is refused.
            lastDays = nullptr;
            continue;
        }
        // What the window's own words leave is its days.
        const qsizetype fixed = kind == QLatin1String("daylight")                                    ? (words.size() >= 3 ? 3 : 1)
                                : kind == QLatin1String("above") || kind == QLatin1String("below") ? 2
                                                                                                   : 1;
        Weekdays windowDays = everyDay;
        const bool daysGiven = words.size() == fixed + 1;
        if (daysGiven) {
            // Taking the days off leaves just the window's own words, at the same positions
            // whether days were given or not.
            const std::optional<Weekdays> given = days(words.takeLast());
            if (!given)
                return refuse(QStringLiteral("\"%1\": the days are Mon to Sun, such as Mon-Fri or Sat,Sun")
                                  .arg(item.trimmed()));
            windowDays = *given;
        } else if (words.size() != fixed) {
            return refuse(QStringLiteral("\"%1\" is not a window; see zemrak-lapse(1)").arg(item.trimmed()));
        }
        if (kind == QLatin1String("daylight")) {
            SunWindow window;
            window.kind = SunWindow::Kind::Daylight;
            if (fixed == 3) {
                const std::optional<int> rise = minutes(words[1]);
                const std::optional<int> set = minutes(words[2]);
                if (!rise || !set)
                    return refuse(QStringLiteral("\"%1\": daylight takes the minutes after sunrise and after "
                                                 "sunset, such as daylight +10 -10")
                                      .arg(item.trimmed()));
                window.sunriseOffsetMinutes = *rise;
                window.sunsetOffsetMinutes = *set;
            }
            window.days = windowDays;
            spec.schedule.sun.push_back(window);
            // Taken anew after each push_back, which may move the vector's elements and leave an
            // older pointer dangling. It is null where the window named no days, so that
            // "daylight,Sat" is refused instead of adding Sat to a window already open every day.
            lastDays = daysGiven ? &spec.schedule.sun.back().days : nullptr;
        } else if (kind == QLatin1String("above") || kind == QLatin1String("below")) {
            const std::optional<double> altitude = number(words[1], -90, 90);
            if (!altitude)
                return refuse(QStringLiteral("\"%1\": the sun's altitude is degrees from -90 to 90, such as %2 -6")
                                  .arg(item.trimmed(), kind));
            SunWindow window;
            window.kind = kind == QLatin1String("above") ? SunWindow::Kind::Above : SunWindow::Kind::Below;
            window.altitude = *altitude;
            window.days = windowDays;
            spec.schedule.sun.push_back(window);
            lastDays = daysGiven ? &spec.schedule.sun.back().days : nullptr;
        } else {
            const QStringList ends = words[0].split(u'-');
            const std::optional<QTime> from = clockTime(ends.value(0));
            const std::optional<QTime> to = clockTime(ends.value(1));
            if (ends.size() != 2 || !from || !to)
                return refuse(QStringLiteral("\"%1\" is not a window: HH:MM[:SS]-HH:MM[:SS], daylight, above or "
                                             "below; see zemrak-lapse(1)")
                                  .arg(item.trimmed()));
            // The two times are not compared, so 22:00-02:00 is kept as it stands, across
            // midnight.
            spec.schedule.daily.push_back({*from, *to, windowDays});
            lastDays = daysGiven ? &spec.schedule.daily.back().days : nullptr;
        }
        // Clock and sun windows count together, and the 25th is refused as soon as it is added.
        if (spec.schedule.daily.size() + spec.schedule.sun.size() > mostWindows)
            return refuse(QStringLiteral("more than %1 windows").arg(mostWindows));
    }
    // Reached with no window where the items gave only a place.
    if (!spec.schedule.hasWindows())
        return refuse(QStringLiteral("\"%1\" gives no window").arg(text));
    return spec;
}
