#pragma once

#include "lapse/LapseOutput.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

class CaptureSession;

// One headless time lapse over a session whose camera is connected: the
// capture opens, a frame is asked for at once and then every interval on a
// fixed grid of the monotonic clock, and the run ends when it is told to
// (a signal), after its frames or its duration, or when the schedule ends.
// What happens goes to the output; the progress line follows each frame.
// Belongs to the thread of the session.
class LapseRun : public QObject {
public:
    struct Plan {
        QString camera; // its name, for the first line
        std::chrono::milliseconds interval{0};
        std::optional<std::int64_t> frames;
        std::optional<std::chrono::seconds> duration;
    };

    LapseRun(CaptureSession &session, Plan plan, LapseOutput &output);
    ~LapseRun() override;

    // Opens the capture and takes the first frame; false where it cannot open.
    bool start();
    // Finishes the capture (the file is finished behind where its disk is
    // slow) and calls the finished listener. Once only.
    void stop(const QString &why);
    bool isRunning() const { return m_running; }

    std::function<void()> onFinished;

    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> nextTickAt() const;
    std::int64_t framesTaken() const { return m_framesTaken; }

private:
    void armForNextTick();
    void onTimer();
    void tick();
    void showProgress();
    QString progressText() const;

    CaptureSession &m_session;
    const Plan m_plan;
    LapseOutput &m_output;
    QTimer m_timer;
    QTimer m_durationTimer;
    Clock::time_point m_nextTick;
    bool m_running = false;
    std::int64_t m_framesTaken = 0;
    QString m_notRecording;  // what the last line said about frames not going in
    int m_lastSummaryHour = -1;
};
