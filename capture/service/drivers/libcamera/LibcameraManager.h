#pragma once

#include <memory>

namespace libcamera {
class Camera;
class CameraManager;
}

// libcamera allows one CameraManager in a process at a time, and starting one
// enumerates every media device, so the process shares one: started on first
// use, kept to the end. Null if libcamera cannot start.
//
// May be called from any thread.
std::shared_ptr<libcamera::CameraManager> libcameraManager();

// Keeps a camera that was left running (its device went away without
// libcamera noticing), and the manager, to the very end of the process:
// libcamera cannot take such a camera down, and ends the process when it
// tries, as it would at exit.
void keepPastExit(std::shared_ptr<libcamera::Camera> camera);
