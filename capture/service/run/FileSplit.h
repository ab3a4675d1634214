#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <optional>

// A long run's capture file cut into parts, a day's or an hour's each, so
// that a finished part can be copied off the machine (or thrown away) while
// the run goes on. Each part is a whole file of its own, named after the
// moment it begins: capture.avi gives capture-2027-01-05-143702.avi, then
// capture-2027-01-06-000000.avi, so that the parts sort in time by name.
enum class FileSplit { Never, Daily, Hourly };

// "daily", "hourly", or empty for Never: the word of the store and the
// command line.
QString fileSplitText(FileSplit split);
std::optional<FileSplit> fileSplitFromText(const QString &text);

// When the part running at `now` ends: the next midnight, or the next full
// hour, of the wall clock in `zone`. A day with a clock change is as long as
// the clock says; the hour the clocks go back comes twice, and is two parts.
// Invalid for Never.
QDateTime partEnds(FileSplit split, const QDateTime &now, const QTimeZone &zone);

// The path of the part that begins at `start`, beside the capture file and of
// its kind. Never a name that something stands at: a part that begins in the
// same second as another (a run stopped and started again) takes the next
// free one, capture-2027-01-05-143702_2.avi, which still sorts after it.
QString partPath(const QString &captureFile, const QDateTime &start, const QTimeZone &zone);
