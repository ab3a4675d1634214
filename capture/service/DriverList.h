#pragma once

#include "capture/service/CaptureDriver.h"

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

// The drivers in index order. ZEMRAK_DRIVER=test-pattern makes the built-in
// test pattern driver 0. Cameras are listed after it.
std::vector<DriverEntry> availableDrivers();
