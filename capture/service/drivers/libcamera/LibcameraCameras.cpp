/*
 * Appends the cameras libcamera manages to a list of driver entries. It first collects the ids of
 * cameras whose device nodes are run by the uvcvideo driver, then walks the manager's cameras,
 * skips those ids and adds an entry for each of the others, with a factory that builds its
 * LibcameraDriver on demand. Without a manager the list stays as it was.
 */
#include "capture/service/drivers/libcamera/LibcameraCameras.h"

#include "capture/service/ModuleLoader.h"
#include "capture/service/drivers/libcamera/LibcameraCompat.h"
#include "capture/service/drivers/libcamera/LibcameraDriver.h"
#include "capture/service/drivers/libcamera/LibcameraManager.h"

#include <QDir>
#include <QFileInfo>
#include <libcamera/camera_manager.h>
#include <libcamera/property_ids.h>
#include <set>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// The ids of the cameras whose video nodes belong to the UVC driver. libcamera
// maps every capture node of a camera to it, so the node's driver tells which
// cameras V4L2 lists too.
std::set<std::string> uvcCameras(libcamera::CameraManager &manager)
{
    std::set<std::string> ids;
    // QDir::System is needed for device files to be listed at all. A node that vanishes before the
    // stat below is skipped.
    const QStringList nodes = QDir(QStringLiteral("/dev")).entryList({QStringLiteral("video*")}, QDir::System);
    for (const QString &node : nodes) {
        struct stat status {};
        if (::stat(QFile::encodeName(QStringLiteral("/dev/") + node).constData(), &status) != 0 ||
            !S_ISCHR(status.st_mode))
            continue;
        // The link's last path component is the driver's name. A node without such a link gives an
        // empty target and is passed over.
        const QString driver = QFileInfo(QStringLiteral("/sys/dev/char/%1:%2/device/driver")
                                             .arg(major(status.st_rdev))
                                             .arg(minor(status.st_rdev)))
                                   .symLinkTarget();
        if (QFileInfo(driver).fileName() != QLatin1String("uvcvideo"))
            continue;
        // Several nodes can lead to the same camera; the set keeps its id once.
        if (std::shared_ptr<libcamera::Camera> camera = libcamera_compat::cameraOfNode(manager, status.st_rdev))
            ids.insert(camera->id());
    }
    return ids;
}

} // namespace

// The module's entry.
ZEMRAK_MODULE_ENTRY void zemrak_libcamera_cameras(std::vector<DriverEntry> &entries)
{
    const std::shared_ptr<libcamera::CameraManager> manager = libcameraManager();
    if (!manager)
        return;
    const std::set<std::string> viaV4l2 = uvcCameras(*manager);
    QString version = QString::fromStdString(libcamera::CameraManager::version());
    if (version.startsWith(u'v'))
        version.remove(0, 1);
    for (const std::shared_ptr<libcamera::Camera> &camera : manager->cameras()) {
        const std::string id = camera->id();
        if (viaV4l2.count(id))
            continue;
        const std::optional<std::string> model = camera->properties().get(libcamera::properties::Model);
        // The name falls back to the id when the model is absent or empty. The factory captures a
        // copy of the id rather than the camera, so it stays valid after this loop and does not
        // keep the camera object alive.
        entries.push_back({QString::fromStdString(model && !model->empty() ? *model : id),
                           QStringLiteral("libcamera %1").arg(version), LibcameraDriver::identityOf(id),
                           QString::fromStdString(id), [id] { return std::make_unique<LibcameraDriver>(id); }});
    }
}
