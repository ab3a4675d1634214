#pragma once

#include "capture/service/schedule/Schedule.h"

#include <QString>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

// The schedule as the service's store keeps it, in a [Schedule] section a
// user can also read and write by hand:
//
//   Windows = 22:00-02:00 Mon-Fri; 07:00-09:00
//   Sun = daylight +10 -5; above -6 Sat,Sun; below -6
//   Latitude = 52.52
//   Longitude = 13.405
//   EndAfterFrames = 500
//   EndAfterSeconds = 86400
//   EndAt = 2027-01-10T18:00
//   EndDiskFullWithinSeconds = 86400
//
// Days are Mon..Sun, single or as a range, every day where none are given.
// A value that is not understood, or out of its range, gives no schedule at
// all, never half of one, with what was wrong: a run then takes its frames
// as without a schedule, and the user is told.
struct StoredSchedule {
    Schedule schedule;
    QString problem; // empty where the store's schedule was read whole
};

// Days as they are written here ("Mon", "Fri-Mon", "Sat,Sun"), or nothing
// where that is not days.
std::optional<Weekdays> weekdaysFromText(const QString &text);

// `value` gives the section's value for a key, or nothing.
StoredSchedule readSchedule(const std::function<std::optional<QString>(const QString &key)> &value);

// Every key with its text for the schedule; empty text for what is not set.
std::vector<std::pair<QString, QString>> scheduleValues(const Schedule &schedule);

QString weekdaysText(Weekdays days);
