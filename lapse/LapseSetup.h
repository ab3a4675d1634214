#pragma once

#include "lapse/LapseOptions.h"

#include <QString>
#include <chrono>
#include <cstddef>
#include <optional>
#include <variant>

class CaptureSession;

// What the run takes from the options and, where they say nothing, from
// the window's settings (its interval in ZEMRAK.INI) and the service's store
// (capture.ini: the camera chosen, the compressor, the schedule).
struct LapseSetup {
    std::size_t driverIndex = 0; // in the session's drivers
    QString cameraName;
    std::chrono::milliseconds interval{0};
    std::optional<Schedule> runSchedule; // in place of the store's, where --schedule gave one
};

// Where the options cannot be used as they stand, why, for the user.
using ResolvedSetup = std::variant<LapseSetup, QString>;

// Picks the camera first: --camera test-pattern and a device path set
// ZEMRAK_DRIVER for this process, as the window reads it.
ResolvedSetup resolveLapseSetup(const LapseOptions &options, CaptureSession &session);

// The window's interval as ZEMRAK.INI keeps it, each box's value within the
// box's own range as the window shows it.
std::chrono::milliseconds windowInterval();

// The lines of --list-cameras: each camera's number, name and device.
QString cameraList(CaptureSession &session);
