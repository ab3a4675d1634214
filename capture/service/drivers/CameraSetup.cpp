#include "capture/service/drivers/CameraSetup.h"

#include <algorithm>
#include <cmath>
#include <linux/videodev2.h>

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

ErrorOr<void> CaptureDriver::setControls(const std::vector<ControlSetting> &settings)
{
    for (const ControlSetting &setting : settings)
        TRY(setControl(setting.id, setting.value));
    return {};
}

std::vector<ControlSetting> CaptureDriver::automaticModesLock() const
{
    // Read while the modes are on: a volatile control gives what its mode chose.
    return lockingSettings(controls(), v4l2AutomaticModes());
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

double nearestRate(const std::vector<double> &offered, double wanted)
{
    double nearest = 0;
    for (double rate : offered)
        if (nearest == 0 || std::abs(rate - wanted) < std::abs(nearest - wanted) ||
            (std::abs(rate - wanted) == std::abs(nearest - wanted) && rate > nearest))
            nearest = rate;
    return nearest;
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
                if (kept->framesPerSecond > 0)
                    wanted.framesPerSecond = nearestRate(size.framesPerSecond, kept->framesPerSecond);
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
    std::vector<std::uint32_t> chosenByTheCamera;
    for (const ControlInfo &control : driver.controls()) {
        const auto found = kept.find(control.id);
        if (found == kept.end())
            continue;
        if (!isKeptInSetup(control)) {
            chosenByTheCamera.push_back(control.id);
            continue;
        }
        const std::int64_t value = restorableValue(control, found->second);
        if (value != control.value && driver.setControl(control.id, value).isError())
            refused.push_back(control);
    }
    // A value kept once its mode was off, whose mode was on again until just now.
    if (!chosenByTheCamera.empty())
        for (const ControlInfo &control : driver.controls())
            if (std::find(chosenByTheCamera.begin(), chosenByTheCamera.end(), control.id) != chosenByTheCamera.end() &&
                isKeptInSetup(control)) {
                const std::int64_t value = restorableValue(control, kept.at(control.id));
                if (value != control.value && driver.setControl(control.id, value).isError())
                    refused.push_back(control);
            }
    for (const ControlInfo &control : refused) {
        const std::int64_t value = restorableValue(control, kept.at(control.id));
        if (driver.setControl(control.id, value).isError())
            (void)driver.setControl(control.id, control.defaultValue);
    }
}

const std::vector<AutomaticMode> &v4l2AutomaticModes()
{
    static const std::vector<AutomaticMode> modes = {
        {V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL, {V4L2_CID_EXPOSURE_ABSOLUTE}},
        {V4L2_CID_AUTOGAIN, 0, {V4L2_CID_GAIN}},
        {V4L2_CID_AUTO_WHITE_BALANCE, 0,
         {V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CID_RED_BALANCE, V4L2_CID_BLUE_BALANCE}},
        {V4L2_CID_FOCUS_AUTO, 0, {V4L2_CID_FOCUS_ABSOLUTE}},
    };
    return modes;
}

std::vector<ControlSetting> lockingSettings(const std::vector<ControlInfo> &controls,
                                            const std::vector<AutomaticMode> &modes)
{
    const auto settable = [&](std::uint32_t id) -> const ControlInfo * {
        for (const ControlInfo &control : controls)
            if (control.id == id)
                return control.type == ControlInfo::Type::Button || control.readOnly || control.disabled ||
                               control.grabbed
                           ? nullptr
                           : &control;
        return nullptr;
    };
    std::vector<ControlSetting> settings;
    for (const AutomaticMode &mode : modes) {
        const ControlInfo *automatic = settable(mode.mode);
        if (!automatic || automatic->value == mode.manual)
            continue;
        settings.push_back({mode.mode, mode.manual});
        for (const std::uint32_t id : mode.chosen)
            if (const ControlInfo *chosen = settable(id))
                settings.push_back({id, chosen->value});
    }
    return settings;
}
