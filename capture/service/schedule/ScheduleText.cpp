#include "capture/service/schedule/ScheduleText.h"

#include <QLocale>
#include <QStringList>
#include <cmath>

namespace {

// More than anyone sets by hand; a longer list is taken for damage.
constexpr qsizetype mostWindows = 24;
constexpr std::int64_t mostFrames = 1'000'000'000'000;
constexpr std::int64_t mostSeconds = 100LL * 366 * 86400;

const char *const dayNames[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

std::optional<int> dayIndex(const QString &name)
{
    for (int i = 0; i < 7; ++i)
        if (name.compare(QLatin1String(dayNames[i]), Qt::CaseInsensitive) == 0)
            return i;
    return std::nullopt;
}


std::optional<QTime> parseTime(const QString &text)
{
    const QTime time = QTime::fromString(text.trimmed(), QStringLiteral("H:mm"));
    return time.isValid() ? std::optional(time) : std::nullopt;
}

std::optional<double> parseNumber(const QString &text, double low, double high)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(value) && value >= low && value <= high ? std::optional(value) : std::nullopt;
}

std::optional<std::int64_t> parseCount(const QString &text, std::int64_t high)
{
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok);
    return ok && value >= 0 && value <= high ? std::optional<std::int64_t>(value) : std::nullopt;
}

// The words of one entry, and the days at its end if they are there.
std::pair<QStringList, std::optional<Weekdays>> wordsAndDays(const QString &entry, qsizetype fixedWords)
{
    QStringList words = entry.split(u' ', Qt::SkipEmptyParts);
    if (words.size() == fixedWords + 1) {
        const std::optional<Weekdays> days = weekdaysFromText(words.takeLast());
        return {words, days ? days : std::optional<Weekdays>(0)};
    }
    return {words, everyDay};
}

std::optional<DailyWindow> parseDaily(const QString &entry)
{
    const auto [words, days] = wordsAndDays(entry, 1);
    const QStringList times = words.value(0).split(u'-');
    if (words.size() != 1 || times.size() != 2 || !days || !*days)
        return std::nullopt;
    const std::optional<QTime> from = parseTime(times[0]);
    const std::optional<QTime> to = parseTime(times[1]);
    if (!from || !to)
        return std::nullopt;
    return DailyWindow{*from, *to, *days};
}

std::optional<SunWindow> parseSun(const QString &entry)
{
    const QStringList words = entry.split(u' ', Qt::SkipEmptyParts);
    SunWindow window;
    const QString kind = words.value(0).toLower();
    qsizetype fixed = 0;
    if (kind == QLatin1String("daylight"))
        fixed = 3;
    else if (kind == QLatin1String("above") || kind == QLatin1String("below"))
        fixed = 2;
    else
        return std::nullopt;
    const auto [parts, days] = wordsAndDays(entry, fixed);
    if (parts.size() != fixed || !days || !*days)
        return std::nullopt;
    window.days = *days;
    if (fixed == 3) {
        window.kind = SunWindow::Kind::Daylight;
        const std::optional<double> rise = parseNumber(parts[1], -720, 720);
        const std::optional<double> set = parseNumber(parts[2], -720, 720);
        if (!rise || !set || *rise != std::trunc(*rise) || *set != std::trunc(*set))
            return std::nullopt;
        window.sunriseOffsetMinutes = int(*rise);
        window.sunsetOffsetMinutes = int(*set);
    } else {
        window.kind = kind == QLatin1String("above") ? SunWindow::Kind::Above : SunWindow::Kind::Below;
        const std::optional<double> altitude = parseNumber(parts[1], -90, 90);
        if (!altitude)
            return std::nullopt;
        window.altitude = *altitude;
    }
    return window;
}

QString signedNumber(int value) { return (value >= 0 ? QStringLiteral("+") : QString()) + QString::number(value); }

QString daysSuffix(Weekdays days) { return days == everyDay ? QString() : u' ' + weekdaysText(days); }

} // namespace

std::optional<Weekdays> weekdaysFromText(const QString &text)
{
    Weekdays days = 0;
    for (const QString &part : text.split(u',', Qt::SkipEmptyParts)) {
        const QStringList range = part.trimmed().split(u'-');
        const std::optional<int> first = dayIndex(range.value(0));
        const std::optional<int> last = range.size() == 2 ? dayIndex(range.value(1)) : first;
        if (range.size() > 2 || !first || !last)
            return std::nullopt;
        // Fri-Mon goes round the weekend.
        for (int i = *first;; i = (i + 1) % 7) {
            days |= Weekdays(1u << i);
            if (i == *last)
                break;
        }
    }
    return days ? std::optional(days) : std::nullopt;
}

QString weekdaysText(Weekdays days)
{
    QStringList parts;
    for (int i = 0; i < 7;) {
        if (!(days & (1u << i))) {
            ++i;
            continue;
        }
        int last = i;
        while (last + 1 < 7 && (days & (1u << (last + 1))))
            ++last;
        parts << (last - i >= 2 ? QStringLiteral("%1-%2").arg(QLatin1String(dayNames[i]), QLatin1String(dayNames[last]))
                                : QLatin1String(dayNames[i]) + (last > i ? u',' + QLatin1String(dayNames[last]) : QString()));
        i = last + 1;
    }
    return parts.join(u',');
}

StoredSchedule readSchedule(const std::function<std::optional<QString>(const QString &key)> &value)
{
    const auto text = [&](const char *key) { return value(QLatin1String(key)).value_or(QString()).trimmed(); };
    const auto refuse = [](const char *key, const QString &what) {
        return StoredSchedule{{}, QStringLiteral("%1 = %2 is not understood").arg(QLatin1String(key), what.left(80))};
    };
    Schedule schedule;

    const QStringList daily = text("Windows").split(u';', Qt::SkipEmptyParts);
    const QStringList sun = text("Sun").split(u';', Qt::SkipEmptyParts);
    if (daily.size() > mostWindows)
        return refuse("Windows", QStringLiteral("(%1 windows)").arg(daily.size()));
    if (sun.size() > mostWindows)
        return refuse("Sun", QStringLiteral("(%1 windows)").arg(sun.size()));
    for (const QString &entry : daily) {
        const std::optional<DailyWindow> window = parseDaily(entry);
        if (!window)
            return refuse("Windows", entry.trimmed());
        schedule.daily.push_back(*window);
    }
    for (const QString &entry : sun) {
        const std::optional<SunWindow> window = parseSun(entry);
        if (!window)
            return refuse("Sun", entry.trimmed());
        schedule.sun.push_back(*window);
    }

    const QString latitude = text("Latitude");
    const QString longitude = text("Longitude");
    if (!latitude.isEmpty() || !longitude.isEmpty() || !schedule.sun.empty()) {
        const std::optional<double> lat = parseNumber(latitude, -90, 90);
        const std::optional<double> lon = parseNumber(longitude, -180, 180);
        if (!lat)
            return refuse("Latitude", latitude);
        if (!lon)
            return refuse("Longitude", longitude);
        schedule.place = {*lat, *lon};
    }

    if (const QString frames = text("EndAfterFrames"); !frames.isEmpty()) {
        const std::optional<std::int64_t> count = parseCount(frames, mostFrames);
        if (!count)
            return refuse("EndAfterFrames", frames);
        schedule.end.afterFrames = *count;
    }
    if (const QString seconds = text("EndAfterSeconds"); !seconds.isEmpty()) {
        const std::optional<std::int64_t> count = parseCount(seconds, mostSeconds);
        if (!count)
            return refuse("EndAfterSeconds", seconds);
        schedule.end.afterSeconds = *count;
    }
    if (const QString seconds = text("EndDiskFullWithinSeconds"); !seconds.isEmpty()) {
        const std::optional<std::int64_t> count = parseCount(seconds, mostSeconds);
        if (!count)
            return refuse("EndDiskFullWithinSeconds", seconds);
        schedule.end.diskFloorSeconds = *count;
    }
    if (const QString at = text("EndAt"); !at.isEmpty()) {
        schedule.end.at = QDateTime::fromString(at, Qt::ISODate);
        if (!schedule.end.at.isValid())
            return refuse("EndAt", at);
    }
    return {schedule, {}};
}

std::vector<std::pair<QString, QString>> scheduleValues(const Schedule &schedule)
{
    QStringList daily;
    for (const DailyWindow &window : schedule.daily)
        daily << window.from.toString(QStringLiteral("HH:mm")) + u'-' + window.to.toString(QStringLiteral("HH:mm"))
                     + daysSuffix(window.days);
    QStringList sun;
    for (const SunWindow &window : schedule.sun) {
        switch (window.kind) {
        case SunWindow::Kind::Daylight:
            sun << QStringLiteral("daylight %1 %2").arg(signedNumber(window.sunriseOffsetMinutes),
                                                        signedNumber(window.sunsetOffsetMinutes));
            break;
        case SunWindow::Kind::Above:
        case SunWindow::Kind::Below:
            sun << QStringLiteral("%1 %2")
                       .arg(window.kind == SunWindow::Kind::Above ? QStringLiteral("above") : QStringLiteral("below"),
                            QLocale::c().toString(window.altitude, 'g', 6));
            break;
        }
        sun.last() += daysSuffix(window.days);
    }
    const bool placed = !schedule.sun.empty() || schedule.place != Place{};
    const auto number = [](double value) { return QLocale::c().toString(value, 'g', 10); };
    return {
        {QStringLiteral("Windows"), daily.join(QStringLiteral("; "))},
        {QStringLiteral("Sun"), sun.join(QStringLiteral("; "))},
        {QStringLiteral("Latitude"), placed ? number(schedule.place.latitude) : QString()},
        {QStringLiteral("Longitude"), placed ? number(schedule.place.longitude) : QString()},
        {QStringLiteral("EndAfterFrames"), schedule.end.afterFrames ? QString::number(schedule.end.afterFrames) : QString()},
        {QStringLiteral("EndAfterSeconds"), schedule.end.afterSeconds ? QString::number(schedule.end.afterSeconds) : QString()},
        {QStringLiteral("EndAt"), schedule.end.at.isValid() ? schedule.end.at.toString(Qt::ISODate) : QString()},
        {QStringLiteral("EndDiskFullWithinSeconds"),
         schedule.end.diskFloorSeconds ? QString::number(schedule.end.diskFloorSeconds) : QString()},
    };
}
