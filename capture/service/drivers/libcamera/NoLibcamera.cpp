// Built in place of the libcamera driver where libcamera is not installed.

#include "capture/service/drivers/libcamera/LibcameraCameras.h"

std::vector<DriverEntry> libcameraCameras() { return {}; }
