// The program's side of the libcamera module.

#include "capture/service/drivers/libcamera/LibcameraCameras.h"

#include "capture/service/ModuleLoader.h"

#include <QDir>
#include <cstdio>
#include <mutex>

std::vector<DriverEntry> libcameraCameras()
{
    // Every camera libcamera drives stands behind a media device: without
    // one there is nothing to load libcamera for.
    if (QDir(QStringLiteral("/dev")).entryList({QStringLiteral("media*")}, QDir::System).isEmpty())
        return {};
    const ErrorOr<void *> entry = moduleEntry("zemrak-libcamera.so", "zemrak-libcamera", "zemrak_libcamera_cameras");
    std::vector<DriverEntry> cameras;
    if (entry) {
        reinterpret_cast<AddLibcameraCameras>(entry.value())(cameras);
    } else {
        static std::once_flag told;
        std::call_once(told, [&] {
            std::fprintf(stderr, "zemrak: libcamera's cameras are left out: %s\n", qPrintable(entry.errorText()));
        });
    }
    return cameras;
}
