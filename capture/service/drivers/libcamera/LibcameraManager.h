#pragma once

#include <memory>

namespace libcamera {
class CameraManager;
}

// libcamera allows one CameraManager in a process at a time, and starting one
// enumerates every media device, so the process shares one: started on first
// use, kept to the end. Null if libcamera cannot start.
//
// May be called from any thread.
std::shared_ptr<libcamera::CameraManager> libcameraManager();
