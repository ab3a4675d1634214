#pragma once

#include <QDateTime>
#include <QString>
#include <chrono>
#include <optional>

// A capture run as it stands, for the front-ends and what reports beyond
// the machine (the status page's /status, MQTT's retained state, the
// headless program's progress line). Plain data, taken on the thread that
// owns the run without waiting on the disk.
struct RunStatus {
    enum class Run { Idle, TimeLapse, SingleFrame };
    enum class Camera { None, Streaming, Resting, Lost };

    Run run = Run::Idle;
    std::chrono::milliseconds interval{0}; // between frame requests of a time lapse
    quint64 framesAsked = 0;               // frame requests of this run
    quint64 framesStored = 0;              // frames in the file
    QString file;                          // the capture file, once a run has one
    quint64 fileBytes = 0;
    std::optional<quint64> diskLeft;       // above the disk's floor, when known
    std::optional<double> secondsToFloor;  // how long that lasts at the run's pace
    std::optional<QDateTime> nextFrame;    // the next frame request of a time lapse
    QString camera;                        // the camera's name
    Camera cameraState = Camera::None;
    QString notRecording;                  // "Not recording: ..." while frames are not stored; else empty
    QString waiting;                       // "waiting until 06:41 (sunrise + 10 min)" outside a window
};
