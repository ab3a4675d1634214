#pragma once

#include "capture/service/schedule/Schedule.h"

#include <QString>

// The windows of zemrak-lapse --schedule: items separated by commas, each
// a window by the clock or by the sun, with the days it opens on after it
// (every day where none are given):
//
//   07:00-19:00                 every day from 7 in the morning to 7 at night
//   22:00:30-02:00 Mon-Fri      across midnight, on the nights from Monday on
//   daylight                    from sunrise to sunset
//   daylight +10 -10 Sat,Sun    ten minutes after sunrise to ten before sunset
//   above -6, below -6          while the sun stands above (below) -6 degrees
//   at 52.52 13.405             the place the sun's windows are reckoned for
//
// Days are Mon..Sun, single, as a range (Mon-Fri, Fri-Mon) or a list
// (Sat,Sun). The place, where no item gives it, is the store's.
struct ScheduleSpec {
    Schedule schedule;  // windows and, if given, the place; no end
    QString problem;    // what is not understood; empty where all is
};

ScheduleSpec parseScheduleSpec(const QString &text);
