#pragma once

#include <QString>
#include <chrono>
#include <functional>

// The program's end, for every front-end: the files still being written
// behind it (the front-end's own settings, the store and settings files of
// BackgroundWrite, then the capture files still finishing, see
// FinishingCaptures) get half a minute together; what they still tell the
// user meanwhile is delivered. What did not finish in time is said on
// standard error after the program's name: the settings files keep what
// they held, a capture file is whole up to its last checkpoint. False when
// anything did not finish: the caller then ends the program as a kill
// would, without waiting on the disk again.
namespace exitWait {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds longest{30};

// The front-end's own wait for its settings, until the deadline; false
// when they were not written by then.
using SettingsWait = std::function<bool(Clock::time_point deadline)>;

bool forFiles(const QString &program, const SettingsWait &frontEndSettings = {});

} // namespace exitWait
