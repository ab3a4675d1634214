#include "capture/service/DriverList.h"

#include "capture/service/TestPatternDriver.h"

std::vector<DriverEntry> availableDrivers()
{
    std::vector<DriverEntry> drivers;
    if (qEnvironmentVariable("ZEMRAK_DRIVER") == QLatin1String("test-pattern"))
        drivers.push_back({TestPatternDriver::name(), TestPatternDriver::version(),
                           [] { return std::make_unique<TestPatternDriver>(); }});
    return drivers;
}
