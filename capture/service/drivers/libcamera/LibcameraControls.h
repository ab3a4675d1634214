#pragma once

#include "capture/service/drivers/CameraSetup.h"
#include "capture/service/drivers/CaptureDriver.h"

#include <QString>
#include <cstdint>
#include <libcamera/controls.h>
#include <map>

// The controls a flicker-free time lapse needs fixed, between libcamera's
// names and values and the driver's: each gets an id of its own and an
// integer value, in hundredths where libcamera has a ratio or a float (a
// contrast of 1.5 is 150; the two colour gains, one pair in libcamera, are
// two controls here).
//
// Keeps what the owner set, to go with the next request and with every new
// stream, and what the camera last reported (exposure and gains chosen by
// its automatic modes), shown until the owner sets a value. Exposure and
// gain are inactive while automatic exposure is on, the colour gains while
// automatic white balance is; values set for them wait until it is off.
//
// Not thread-safe: the driver guards it.
class LibcameraControls {
public:
    enum Id : std::uint32_t {
        Brightness = 1,
        Contrast,
        Saturation,
        Sharpness,
        ExposureTime,
        AnalogueGain,
        AutoExposure,
        AutoWhiteBalance,
        RedGain,
        BlueGain,
    };

    // The ranges and defaults of the controls the camera has; the values
    // set before stay.
    void readLimits(const libcamera::ControlInfoMap &info);

    std::vector<ControlInfo> list() const;
    // Automatic exposure (exposure time, analogue gain) and white balance
    // (the colour gains).
    static const std::vector<AutomaticMode> &automaticModes();
    // What fixes what the automatic modes chose, at the values the camera
    // last reported (see ::lockingSettings).
    std::vector<ControlSetting> lockingSettings() const;
    bool set(std::uint32_t id, std::int64_t value, QString *error);
    void noteReported(const libcamera::ControlList &metadata);

    // The values set since the last call, in libcamera's terms.
    libcamera::ControlList takeChanges();
    // For a new stream: every value the owner set, and the camera's default
    // for the others, so that no value another program left in the device
    // stays behind what is shown. Those chosen automatically are left to it.
    libcamera::ControlList forNewStream() const;

private:
    struct Range {
        std::int64_t minimum = 0;
        std::int64_t maximum = 0;
        std::int64_t defaultValue = 0;
        bool cameraDefault = false; // the camera names it, rather than we
    };

    std::int64_t current(std::uint32_t id) const;
    bool chosenAutomatically(std::uint32_t id) const;
    libcamera::ControlList toLibcamera(const std::map<std::uint32_t, std::int64_t> &values) const;

    std::map<std::uint32_t, Range> m_ranges;
    std::map<std::uint32_t, std::int64_t> m_set;
    std::map<std::uint32_t, std::int64_t> m_reported;
    std::map<std::uint32_t, std::int64_t> m_changed;
};
