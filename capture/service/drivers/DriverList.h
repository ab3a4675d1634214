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
    std::function<std::unique_ptr<CaptureDriver>()> create;
};

// The drivers in index order: the V4L2 nodes that capture video, by their
// number (/dev/video0 first), skipping metadata-only nodes.
// ZEMRAK_DRIVER changes driver 0: "test-pattern" puts the built-in test
// pattern before the cameras; a device path makes that node the only driver
// (none, if it is not a camera).
std::vector<DriverEntry> availableDrivers();
