#pragma once

#include "capture/service/run/CaptureRun.h"
#include "lapse/LapseOutput.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

class CaptureSession;

// One headless time lapse over a session whose camera is connected: the
// capture run takes a frame at once and then one every interval, and this
// ends it when it is told to (a signal), after its frames or its duration,
// or when the schedule ends. What happens goes to the output; the progress
// line follows each frame request. Belongs to the thread of the session.
class LapseRun : public QObject {
public:
    struct Plan {
        QString camera; // its name, for the first line
        std::chrono::milliseconds interval{0};
        std::optional<std::int64_t> frames;
        std::optional<std::chrono::seconds> duration;
    };

    LapseRun(CaptureSession &session, Plan plan, LapseOutput &output);

    // Opens the capture and takes the first frame; where it cannot open, why.
    ErrorOr<void> start();
    // Finishes the capture (the file is finished behind where its disk is
    // slow) and calls the finished listener. Once only.
    void stop(const QString &why);
    bool isRunning() const { return m_running; }
    // One frame now, between the ticks; false when none was added.
    bool snap() { return m_running && m_run.snap(); }

    std::function<void()> onFinished;
    // After each frame request, with whether it added a frame, before the
    // run may end on it: where the run is reported beyond the machine.
    std::function<void(bool added)> onRequest;

    std::int64_t framesTaken() const { return m_framesTaken; }

private:
    void afterRequest(bool added);
    void showProgress(const RunStatus &status);

    CaptureSession &m_session;
    const Plan m_plan;
    LapseOutput &m_output;
    CaptureRun m_run;
    QTimer m_durationTimer;
    bool m_running = false;
    std::int64_t m_framesTaken = 0;
    QString m_notRecording; // what the last line said about frames not going in
    int m_lastSummaryHour = -1;
};

// The progress line: "12 frames stored, 3.4 MB, 120 GB left (5 days), next
// frame 12:34:56", or why frames are not going into the file.
QString progressText(const RunStatus &status);
