/*
 * Lists the cameras that can be connected without creating a driver: each entry carries a function
 * that makes one when called. ZEMRAK_DRIVER is looked at first and may end the search early;
 * otherwise V4L2 nodes are gathered before libcamera's cameras, and the preferred one is moved to
 * the front.
 */
#include "capture/service/drivers/DriverList.h"

#include "capture/service/drivers/TestPatternDriver.h"
#include "capture/service/drivers/V4l2Driver.h"
#include "capture/service/drivers/libcamera/LibcameraCameras.h"

#include <algorithm>

namespace {

// A node named by the user is taken as it is, also one whose media pipeline
// only streams once set up: it may have been set up by hand (media-ctl).
enum class Pipeline { Either, ReadyToStream };

std::optional<DriverEntry> camera(const QString &path, Pipeline pipeline)
{
    const std::optional<V4l2Driver::Description> description = V4l2Driver::describe(path);
    if (!description || (pipeline == Pipeline::ReadyToStream && description->needsPipelineSetup))
        return std::nullopt;
    // The path is captured by value because the function outlives this call.
    return DriverEntry{description->name, description->version, description->identity, path,
                       [path] { return std::make_unique<V4l2Driver>(path); }};
}

std::vector<DriverEntry> cameras()
{
    std::vector<DriverEntry> found;
    for (const QString &node : V4l2Driver::videoNodes())
        if (std::optional<DriverEntry> entry = camera(node, Pipeline::ReadyToStream))
            found.push_back(std::move(*entry));
    return found;
}

} // namespace

std::vector<DriverEntry> availableDrivers(const QString &preferredIdentity)
{
    // Unset reads as an empty string, which matches none of the cases below and so gives the full
    // list.
    const QString chosen = qEnvironmentVariable("ZEMRAK_DRIVER");
    if (chosen.startsWith(u'/')) {
        std::optional<DriverEntry> entry = camera(chosen, Pipeline::Either);
        return entry ? std::vector<DriverEntry>{std::move(*entry)} : std::vector<DriverEntry>{};
    }
    if (chosen == QLatin1String("libcamera"))
        return libcameraCameras();
    std::vector<DriverEntry> drivers;
    if (chosen == QLatin1String("test-pattern"))
        drivers.push_back({TestPatternDriver::name(), TestPatternDriver::version(), QStringLiteral("test-pattern"),
                           QString(), [] { return std::make_unique<TestPatternDriver>(); }});
    std::vector<DriverEntry> found = cameras();
    for (DriverEntry &entry : libcameraCameras())
        found.push_back(std::move(entry));
    // With the test pattern already in drivers, the cameras behind it keep their order.
    if (!preferredIdentity.isEmpty() && drivers.empty()) {
        const auto preferred = std::find_if(found.begin(), found.end(),
                                            [&](const DriverEntry &e) { return e.identity == preferredIdentity; });
        // Moves one entry forward and keeps the order of the rest: A, B, C, D with C preferred
        // becomes C, A, B, D. When none matches, both bounds are the end and nothing moves; adding
        // 1 there would step past it.
        std::rotate(found.begin(), preferred, preferred == found.end() ? preferred : preferred + 1);
    }
    for (DriverEntry &entry : found)
        drivers.push_back(std::move(entry));
    return drivers;
}
