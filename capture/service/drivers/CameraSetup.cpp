#include "capture/service/drivers/CameraSetup.h"

#include <algorithm>
#include <cmath>

namespace {

const PixelFormatOption *findOption(const std::vector<PixelFormatOption> &options, std::uint32_t pixelFormat)
{
    for (const PixelFormatOption &option : options)
        if (option.pixelFormat == pixelFormat)
            return &option;
    return nullptr;
}

// Rates come from fractions; a kept one is read back from text.
bool sameRate(double a, double b) { return std::abs(a - b) <= 1e-3 * std::max(a, b); }

} // namespace

CameraSetup CaptureDriver::currentSetup() const
{
    CameraSetup setup;
    setup.format = format();
    for (const ControlInfo &control : controls())
        if (isKeptInSetup(control))
            setup.controls[control.id] = control.value;
    return setup;
}

bool isKeptInSetup(const ControlInfo &control)
{
    return control.type != ControlInfo::Type::Button && !control.readOnly && !control.disabled &&
           !control.changesItself;
}

std::int64_t restorableValue(const ControlInfo &control, std::int64_t kept)
{
    if (kept < control.minimum || kept > control.maximum)
        return control.defaultValue;
    switch (control.type) {
    case ControlInfo::Type::Integer:
        return (kept - control.minimum) % std::max<std::int64_t>(control.step, 1) == 0 ? kept : control.defaultValue;
    case ControlInfo::Type::Boolean:
        return kept == 0 || kept == 1 ? kept : control.defaultValue;
    case ControlInfo::Type::Menu:
    case ControlInfo::Type::IntegerMenu:
        for (const auto &item : control.menuItems)
            if (item.first == kept)
                return kept;
        return control.defaultValue;
    case ControlInfo::Type::Button:
        break;
    }
    return control.defaultValue;
}

std::optional<VideoFormat> formatAtConnect(bool pipelineConfigured, const VideoFormat &current,
                                           const std::vector<PixelFormatOption> &options,
                                           const std::optional<VideoFormat> &kept)
{
    if (pipelineConfigured)
        return std::nullopt;
    if (kept) {
        const PixelFormatOption *option = findOption(options, kept->pixelFormat);
        if (option && option->supported)
            for (const FrameSizeOption &size : option->sizes) {
                if (size.width != kept->width || size.height != kept->height)
                    continue;
                VideoFormat wanted = *kept;
                const bool rateOffered = std::any_of(size.framesPerSecond.begin(), size.framesPerSecond.end(),
                                                     [&](double rate) { return sameRate(rate, kept->framesPerSecond); });
                if (!rateOffered)
                    wanted.framesPerSecond = 0; // the camera's own rate for that size
                if (wanted.pixelFormat == current.pixelFormat && wanted.width == current.width &&
                    wanted.height == current.height &&
                    (wanted.framesPerSecond == 0 || sameRate(wanted.framesPerSecond, current.framesPerSecond)))
                    return std::nullopt;
                return wanted;
            }
    }
    const PixelFormatOption *own = findOption(options, current.pixelFormat);
    if (own && own->supported)
        return std::nullopt;
    for (const PixelFormatOption &option : options)
        if (option.supported && !option.sizes.empty())
            return VideoFormat{option.pixelFormat, current.width, current.height, 0};
    return std::nullopt;
}

void restoreControls(CaptureDriver &driver, const std::map<std::uint32_t, std::int64_t> &kept)
{
    if (kept.empty())
        return;
    std::vector<ControlInfo> refused;
    for (const ControlInfo &control : driver.controls()) {
        const auto found = kept.find(control.id);
        if (found == kept.end() || !isKeptInSetup(control))
            continue;
        const std::int64_t value = restorableValue(control, found->second);
        if (value != control.value && !driver.setControl(control.id, value, nullptr))
            refused.push_back(control);
    }
    for (const ControlInfo &control : refused) {
        const std::int64_t value = restorableValue(control, kept.at(control.id));
        if (!driver.setControl(control.id, value, nullptr))
            driver.setControl(control.id, control.defaultValue, nullptr);
    }
}
