#pragma once

#include "capture/service/drivers/DriverList.h"

#include <vector>

// The cameras libcamera drives, by model, in libcamera's order. A USB camera
// that libcamera gives through its UVC pipeline is left out: V4L2 lists it
// already. Empty where libcamera is missing or finds no camera.
std::vector<DriverEntry> libcameraCameras();
