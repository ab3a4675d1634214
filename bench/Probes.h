#pragma once

#include <QJsonObject>
#include <QStringList>

// The whole-program measurements, each run in a process of its own by the
// report and printed as one JSON object.
namespace probes {

// Tick times against the grid through the real main window, with the test
// pattern, on a disk made slow (see SlowSync.c): each tick's lateness, the
// grid points that got no tick, and the frames stored twice. Inline writes
// each frame inside its tick, as the program did before frames had a writer
// thread of their own.
QJsonObject slowDisk(int ticks, int intervalMs, bool inline_);

// The same ages for a V4L2 camera (/dev/video0), from the frames' own
// timestamps.
QJsonObject cameraFreshness(int requests);

// Between the ticks of a 60 s run on /dev/video0 (vivid's webcam, in the VM),
// minimised and shown, offscreen: CPU and UI thread wake-ups at two sizes.
QJsonObject cameraIdle(int seconds);

// The same for the first camera libcamera lists (vimc's sensor, in the VM),
// in 24-bit RGB at two sizes.
QJsonObject libcameraIdle(int seconds);

// A time-lapse run with one encoder at the given size, the test pattern at
// 30 fps: each tick's lateness against the grid, the ticks lost, the frames
// in the file, the resident memory before Start and at its peak, the CPU of
// the threads the run started (the writer's) per frame, and how long Stop
// waited for the writer's backlog.
QJsonObject encoderRun(const QString &codec, int width, int height, int ticks, int intervalMs);

// A 1080p Motion JPEG capture file padded to `bytes` and checkpointed, left
// unfinished as a kill leaves it, with the store beside it noting the run
// to be carried on by itself: the size its checkpoint left, as JSON. Ends
// the process itself, its writer never closed.
QJsonObject unfinishedFile(const QString &path, const QString &storePath, quint64 bytes);

} // namespace probes
