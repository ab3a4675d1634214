#include "capture/service/drivers/libcamera/LibcameraManager.h"

#include <QByteArray>
#include <QtGlobal>
#include <libcamera/camera_manager.h>
#include <mutex>

namespace {

std::mutex mutex;
std::shared_ptr<libcamera::CameraManager> manager;

} // namespace

std::shared_ptr<libcamera::CameraManager> libcameraManager()
{
    std::lock_guard lock(mutex);
    if (manager)
        return manager;
    // libcamera tells every start and every unknown sensor on stderr; a
    // capture program shows only its errors, unless the user asks for more.
    if (!qEnvironmentVariableIsSet("LIBCAMERA_LOG_LEVELS"))
        qputenv("LIBCAMERA_LOG_LEVELS", QByteArrayLiteral("*:ERROR"));
    auto started = std::make_shared<libcamera::CameraManager>();
    if (started->start() != 0)
        return nullptr; // tried again next time: it costs little where it fails
    manager = std::move(started);
    return manager;
}

void keepPastExit(std::shared_ptr<libcamera::Camera> camera)
{
    struct Kept {
        std::shared_ptr<libcamera::CameraManager> manager;
        std::shared_ptr<libcamera::Camera> camera;
    };
    std::lock_guard lock(mutex);
    new Kept{manager, std::move(camera)}; // never deleted, on purpose
}
