#pragma once

#include "base/ErrorOr.h"
#include "capture/service/run/RunStatus.h"
#include "capture/service/run/TickGrid.h"

#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

class CaptureSession;

// A capture run driven by a front-end other than the main window (the
// headless program, the status page's buttons): Start, Stop, Snap and the
// tick, over a session. A time lapse takes its first frame at start and
// then one at each tick of its grid (see TickGrid); an interval of 0 takes
// frames only at snap(). The session does the rest as it does for the
// window: it applies the schedule to each request, rests the camera
// between ticks (it learns the next one from here), and counts the frames
// asked for and stored (runStatus()).
//
// The session must outlive the run. Belongs to the thread that owns the
// session (the user-interface thread).
class CaptureRun {
public:
    using Clock = TickGrid::Clock;

    explicit CaptureRun(CaptureSession &session);
    // Stops a run still going, so that its file is finished.
    ~CaptureRun();
    CaptureRun(const CaptureRun &) = delete;
    CaptureRun &operator=(const CaptureRun &) = delete;

    // Opens the session's capture, unless one is open already, and starts
    // the ticks afresh at this interval: a time lapse takes a frame at
    // once. An error says why no capture could be opened.
    //
    // A file at the capture file's name is set aside, as the window's Start
    // does; or, with CarryOn, when it is the file of a run this program
    // left unfinished (a kill, a power cut) and still its own to write on,
    // the run goes on in it. One that is not is left as it is, the user
    // told why, and the run starts anew.
    enum class IfUnfinished { SetAside, CarryOn };
    ErrorOr<void> start(std::chrono::milliseconds interval, IfUnfinished ifUnfinished = IfUnfinished::SetAside);
    // One frame request now, between the ticks; they keep their grid.
    // False when no run is going or no frame was added.
    bool snap();
    // Stops the ticks and finishes the file (see CaptureSession::closeCapture).
    // False when no run was going, or its file could not be finished.
    bool stop();

    bool isRunning() const { return m_running; }
    std::chrono::milliseconds interval() const { return m_grid.interval; }
    // When the next tick is due; nothing while no time lapse runs.
    std::optional<Clock::time_point> nextTickAt() const;
    // The run as it stands.
    RunStatus status() const;

    // Called after each frame request, of a tick or a snap, with whether it
    // added a frame: where a front-end counts its own end (a number of
    // frames, a duration). It may call stop().
    void setRequestListener(std::function<void(bool added)> listener) { m_requestListener = std::move(listener); }

private:
    void armForNextTick();
    void tick();
    bool request();

    CaptureSession &m_session;
    QTimer m_timer;
    TickGrid m_grid;
    Clock::time_point m_nextTick;
    bool m_running = false;
    bool m_ticking = false;
    bool m_inRequest = false;
    std::function<void(bool added)> m_requestListener;
};
