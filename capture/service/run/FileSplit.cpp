#include "capture/service/run/FileSplit.h"

#include "capture/service/schedule/WallClock.h"

#include <QFileInfo>
#include <sys/stat.h>

QString fileSplitText(FileSplit split)
{
    switch (split) {
    case FileSplit::Never: return {};
    case FileSplit::Daily: return QStringLiteral("daily");
    case FileSplit::Hourly: return QStringLiteral("hourly");
    }
    return {};
}

std::optional<FileSplit> fileSplitFromText(const QString &text)
{
    const QString word = text.trimmed().toLower();
    if (word.isEmpty() || word == QLatin1String("never"))
        return FileSplit::Never;
    if (word == QLatin1String("daily"))
        return FileSplit::Daily;
    if (word == QLatin1String("hourly"))
        return FileSplit::Hourly;
    return std::nullopt;
}

QDateTime partEnds(FileSplit split, const QDateTime &now, const QTimeZone &zone)
{
    switch (split) {
    case FileSplit::Never: return {};
    case FileSplit::Daily: return wallClockMoment(now.toTimeZone(zone).date().addDays(1), QTime(0, 0), zone);
    case FileSplit::Hourly: {
        // By the wall clock's hours, which are not UTC's in a zone half an
        // hour off; the hour the clocks go back comes twice, and is two parts.
        const qint64 wallSeconds = now.toSecsSinceEpoch() + zone.offsetFromUtc(now);
        return QDateTime::fromSecsSinceEpoch(now.toSecsSinceEpoch() + 3600 - (wallSeconds % 3600 + 3600) % 3600,
                                            QTimeZone::utc());
    }
    }
    return {};
}

QString partPath(const QString &captureFile, const QDateTime &start, const QTimeZone &zone)
{
    const QFileInfo file(captureFile);
    const QString suffix = file.suffix().isEmpty() ? QString() : QStringLiteral(".") + file.suffix();
    const QString base = file.path() + u'/' + file.completeBaseName() + u'-' +
                         start.toTimeZone(zone).toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
    // Whatever stands at a name (a part still waiting to be copied, a link,
    // another program's file) is left as it is: the part takes a name that
    // nothing holds.
    const auto taken = [](const QString &path) {
        struct stat st{};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
    };
    QString path = base + suffix;
    for (int n = 2; taken(path); ++n)
        path = base + u'_' + QString::number(n) + suffix;
    return path;
}
