#pragma once

// The few calls whose form differs between the libcamera versions Zemrak is
// built with: 0.0.3 (Debian 12) and 0.4 (Debian 13). libcamera 0.1 took
// CameraManager::get(dev_t) and removeCamera() out of its interface; the
// video nodes of a camera are its SystemDevices property since.

#include <libcamera/camera.h>
#include <libcamera/camera_manager.h>
#include <libcamera/version.h>
#include <cstdint>
#include <memory>
#include <sys/types.h>

#if LIBCAMERA_VERSION_MAJOR == 0 && LIBCAMERA_VERSION_MINOR == 0
#define ZEMRAK_LIBCAMERA_BEFORE_0_1 1
#else
#include <libcamera/property_ids.h>
#endif

namespace libcamera_compat {

// The camera whose video nodes include the one numbered node, or null.
inline std::shared_ptr<libcamera::Camera> cameraOfNode(libcamera::CameraManager &manager, dev_t node)
{
#ifdef ZEMRAK_LIBCAMERA_BEFORE_0_1
    return manager.get(node);
#else
    for (std::shared_ptr<libcamera::Camera> &camera : manager.cameras()) {
        const auto devices = camera->properties().get(libcamera::properties::SystemDevices);
        if (!devices)
            continue;
        for (const std::int64_t device : *devices)
            if (dev_t(device) == node)
                return camera;
    }
    return nullptr;
#endif
}

// Whether a program may take a camera off the manager's list, which it must
// do on libcamera's own thread.
#ifdef ZEMRAK_LIBCAMERA_BEFORE_0_1
constexpr bool canRemoveCameras = true;
#else
constexpr bool canRemoveCameras = false;
#endif

// Takes the camera off the list where libcamera lets us; else does nothing.
inline void removeCamera([[maybe_unused]] libcamera::CameraManager &manager,
                         [[maybe_unused]] std::shared_ptr<libcamera::Camera> camera)
{
#ifdef ZEMRAK_LIBCAMERA_BEFORE_0_1
    manager.removeCamera(std::move(camera));
#endif
}

} // namespace libcamera_compat
