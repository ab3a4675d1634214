#pragma once

#include <QDateTime>
#include <QString>
#include <functional>

// Something that happened to a capture run, for what listens beyond the
// window: event commands, MQTT, the status page, zemrak-lapse's log lines.
// The user was told the same in a notice where there is one to tell.
enum class RunEventKind {
    RunStarted,
    RunStopped,
    FileFinished,
    CameraLost,
    CameraBack,
    DiskStalled,
    DiskBack,
    FramesNotStored,
    DiskNearFloor,
    ScheduleWindowOpened,
    ScheduleWindowClosed,
};

// The kind as outside programs know it: "run-started", "camera-lost", ...
QString runEventName(RunEventKind kind);

struct RunEvent {
    RunEventKind kind = RunEventKind::RunStarted;
    QDateTime at;              // when it happened
    QString file;              // the capture file of the run
    quint64 framesAsked = 0;   // frame requests of the run so far
    quint64 framesStored = 0;  // frames in the file
    QString message;           // in words, as a notice would say it; may be empty
};

// Where a run's events go. Called on the thread that owns the run (the
// user-interface thread); it must return at once and never wait on a disk,
// a process or the network: whatever takes time is handed to a thread or a
// process of the listener's own.
using RunEventSink = std::function<void(const RunEvent &event)>;
