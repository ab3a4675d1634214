#pragma once

#include "capture/service/SingleFrameCapture.h"

#include <chrono>
#include <memory>

// The captures whose files are still being finished after Stop, a new Start
// or close, on a disk that takes its time. They finish by themselves; the
// program waits for them only at its very end.
namespace finishing {

// Keeps a capture that has been asked to close until its file is finished.
void adopt(std::unique_ptr<SingleFrameCapture> capture);

// Waits until every capture kept is finished, or the time is up, and
// delivers what they tell the user meanwhile (see ErrorReporter.h). True
// when all are finished; then none is kept.
bool waitForAll(std::chrono::milliseconds timeout);

} // namespace finishing
