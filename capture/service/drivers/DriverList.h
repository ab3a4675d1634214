#pragma once

#include "capture/service/drivers/CaptureDriver.h"

#include <QString>
#include <functional>
#include <memory>
#include <vector>

// A capture driver that can be connected, by its place in the list.
struct DriverEntry {
    QString name;
    QString version;
    QString identity; // see CaptureDriver::identity; empty where it is not known
    QString place;    // where the camera is reached, such as its device node
    std::function<std::unique_ptr<CaptureDriver>()> create;
};

// The drivers in index order: the V4L2 nodes that capture video (single- or
// multi-planar) by their number, /dev/video0 first, skipping metadata-only
// nodes and nodes that stream only once their media pipeline is set up
// (libcamera lists the sensor behind them); a node the user may not open is
// listed too, so that connecting it can say why it fails. Then the cameras
// only libcamera drives. The camera with the preferred identity, when it is
// there, comes first: driver 0 is the camera chosen last.
// ZEMRAK_DRIVER overrides that: "test-pattern" puts the built-in test
// pattern before the cameras; a device path makes that node the only driver
// (none, if it is not a camera), whatever its pipeline; "libcamera" lists
// libcamera's cameras alone.
std::vector<DriverEntry> availableDrivers(const QString &preferredIdentity);
