#pragma once

#include "capture/service/schedule/Schedule.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <cstdint>

// A capture run under a schedule: whether a frame request takes a frame
// now, and while it does not, why. The schedule is asked again only when
// its answer changes (a window opens or shuts), so a request costs nothing
// more between. Belongs to the thread that makes the requests.
class ScheduledRun {
public:
    ScheduledRun(Schedule schedule, QTimeZone zone, QDateTime start);

    // Whether a request at `now` takes a frame: inside a window and before
    // the schedule's end. Once ended, it stays ended for this run.
    // `secondsToFloor`: how long the disk lasts at the run's pace, if known.
    bool takesFrameAt(const QDateTime &now, std::optional<double> secondsToFloor = std::nullopt);
    void frameTaken() { ++m_frames; }
    // "waiting until 06:41 (sunrise + 10 min)", or why the run is over;
    // empty while frames are taken.
    QString pauseText() const { return m_ended.isEmpty() ? m_waiting : m_ended; }
    // Whether the schedule has come to its end; it never opens again.
    bool ended() const { return !m_ended.isEmpty(); }

private:
    ScheduleTimes m_times;
    QDateTime m_start;
    std::int64_t m_frames = 0;
    bool m_open = true;
    QDateTime m_checked; // when the windows were last asked
    QDateTime m_recheck; // when their answer may change
    QString m_waiting;
    QString m_ended;
};
