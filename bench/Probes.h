#pragma once

#include <QJsonObject>
#include <QStringList>

// The whole-program measurements, each run in a process of its own by the
// report and printed as one JSON object.
namespace probes {

// A time-lapse run through the real main window with the test pattern:
// tick times against the grid start + k * interval, for our timer and for a
// plain precise QTimer running beside it, and the age of each captured
// frame, read back from the capture file.
QJsonObject timeLapse(int ticks, int intervalMs);

// Tick times against the grid through the real main window, with the test
// pattern, on a disk made slow (see SlowSync.c): each tick's lateness, the
// grid points that got no tick, and the frames stored twice. Inline writes
// each frame inside its tick, as the program did before frames had a writer
// thread of their own.
QJsonObject slowDisk(int ticks, int intervalMs, bool inline_);

// The same ages for a V4L2 camera (/dev/video0), from the frames' own
// timestamps.
QJsonObject cameraFreshness(int requests);

// CPU of the whole program over some seconds, idle with the test pattern at
// the given format, the capture window shown (preview) or not.
QJsonObject previewCost(int seconds, int width, int height, int fps, bool shown);

// Resident memory after the first checkpoint count of frames and after all,
// snapping small frames as fast as possible.
QJsonObject memory(int firstFrames, int allFrames);

// Time from process start (ZEMRAK_BENCH_T0, CLOCK_MONOTONIC ns) to the main
// window shown.
QJsonObject startUp();

} // namespace probes
