#pragma once

#include "capture/service/drivers/DriverList.h"

#include <vector>

// The cameras libcamera drives, by model, in libcamera's order. A USB camera
// that libcamera gives through its UVC pipeline is left out: V4L2 lists it
// already. Empty where libcamera is missing or finds no camera.
//
// libcamera and the libraries it pulls in live in the module
// zemrak-libcamera.so (see ModuleLoader.h), loaded only where a media
// device is there for a camera of libcamera's to stand behind.
std::vector<DriverEntry> libcameraCameras();

// The module's one entry, zemrak_libcamera_cameras: adds its cameras.
using AddLibcameraCameras = void (*)(std::vector<DriverEntry> &cameras);
