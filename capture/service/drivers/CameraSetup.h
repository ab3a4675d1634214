#pragma once

#include "capture/service/drivers/CaptureDriver.h"

#include <optional>

// The rules for giving a camera its setup back. A camera may have changed
// since its setup was kept (another firmware, another driver, a format it no
// longer offers): what it no longer takes is left at the camera's own.

// Whether a control's value belongs in a camera's setup: one the user may set,
// that holds a value, and that the camera does not change by itself.
bool isKeptInSetup(const ControlInfo &control);

// The value to give a control for a kept one: the kept value when the
// control takes it as it is (within its range, on its steps, one of its menu
// items), else the control's default.
std::int64_t restorableValue(const ControlInfo &control, std::int64_t kept);

// Of the frame rates a size offers, the one nearest the wanted rate (the
// faster of two as near); 0, the camera's own rate, where it offers none.
double nearestRate(const std::vector<double> &offered, double wanted);

// The format a camera is switched to at connect, or nothing to leave it as it
// is: the kept format when the camera offers it, at the offered frame rate
// nearest the kept one; else, when the camera's own format cannot be
// shown, the first one that can. A node whose format belongs to a configured
// media-controller pipeline is never switched: a format of our choosing
// would break the pipeline's link validation, and every node of it would
// stop streaming.
std::optional<VideoFormat> formatAtConnect(bool pipelineConfigured, const VideoFormat &current,
                                           const std::vector<PixelFormatOption> &options,
                                           const std::optional<VideoFormat> &kept);

// Gives a driver the kept values of its controls, each as restorableValue
// says; one the driver refuses gets its default. Values that depend on
// another (a manual exposure on the exposure mode) get a second try once the
// others are set.
// Values that an automatic mode chose while it was on (a volatile gain) are
// given once the mode is off.
void restoreControls(CaptureDriver &driver, const std::map<std::uint32_t, std::int64_t> &kept);

// An automatic mode and the controls whose values it chooses while it is on.
struct AutomaticMode {
    std::uint32_t mode;
    std::int64_t manual; // the mode's value that turns it off
    std::vector<std::uint32_t> chosen;
};

// V4L2's: exposure (its menu), gain, white balance and focus.
const std::vector<AutomaticMode> &v4l2AutomaticModes();

// What fixes the values that a camera's automatic modes have found, in
// order: for each mode the camera has on, the mode turned off, then each
// control it chose at the value it has now (read while the mode was on, as
// controls gives it). A mode or control the camera lacks, or that may not be
// set, is passed by.
std::vector<ControlSetting> lockingSettings(const std::vector<ControlInfo> &controls,
                                            const std::vector<AutomaticMode> &modes);
