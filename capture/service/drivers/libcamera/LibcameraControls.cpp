/*
 * Translates between libcamera's controls, which are floats, integers, flags and pairs, and
 * whole-number settings. readLimits has to run first, since a setting without an entry in m_ranges
 * is refused by set and left out of the lists. m_set holds what was asked for, m_reported what the
 * camera last told in its metadata, and m_changed what still has to be sent. set fills the first
 * and last of these, takeChanges empties m_changed into a control list, and forNewStream builds a
 * full starting list from m_set and the camera's own defaults.
 */
#include "capture/service/drivers/libcamera/LibcameraControls.h"

#include "base/ErrnoText.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <libcamera/control_ids.h>
#include <optional>

namespace {

// Hundredths multiplies by 100, so a gain of 1.5 becomes the setting 150; Integer rounds to a
// whole number; Boolean gives 0 or 1.
enum class Kind { Hundredths, Integer, Boolean };

struct Mapping {
    LibcameraControls::Id id;
    const char *name;
    const libcamera::ControlId *control;
    Kind kind;
    int element;    // of a pair such as the colour gains: 0 or 1; -1 for a single value
    double neutral; // the value where the camera names no default
};

namespace controls = libcamera::controls;
using C = LibcameraControls;

// The order here is the order in which list() gives the controls. The two colour gains share one
// libcamera control and differ only in their element.
const Mapping mappings[] = {
    {C::Brightness, "Brightness", &controls::Brightness, Kind::Hundredths, -1, 0},
    {C::Contrast, "Contrast (%)", &controls::Contrast, Kind::Hundredths, -1, 1},
    {C::Saturation, "Saturation (%)", &controls::Saturation, Kind::Hundredths, -1, 1},
    {C::Sharpness, "Sharpness (%)", &controls::Sharpness, Kind::Hundredths, -1, 1},
    {C::AutoExposure, "Auto exposure", &controls::AeEnable, Kind::Boolean, -1, 1},
    {C::ExposureTime, "Exposure time (µs)", &controls::ExposureTime, Kind::Integer, -1, 0},
    {C::AnalogueGain, "Analogue gain (%)", &controls::AnalogueGain, Kind::Hundredths, -1, 1},
    {C::AutoWhiteBalance, "Auto white balance", &controls::AwbEnable, Kind::Boolean, -1, 1},
    {C::RedGain, "Red gain (%)", &controls::ColourGains, Kind::Hundredths, 0, 1},
    {C::BlueGain, "Blue gain (%)", &controls::ColourGains, Kind::Hundredths, 1, 1},
};

// The automatic mode that chooses a control's value while it is on.
std::optional<std::uint32_t> automaticModeOf(std::uint32_t id)
{
    for (const AutomaticMode &mode : LibcameraControls::automaticModes())
        if (std::find(mode.chosen.begin(), mode.chosen.end(), id) != mode.chosen.end())
            return mode.mode;
    return std::nullopt;
}

const Mapping *mappingOf(std::uint32_t id)
{
    for (const Mapping &mapping : mappings)
        if (mapping.id == id)
            return &mapping;
    return nullptr;
}

// One element of a control value as a number, whatever its type; a single
// value stands for every element (libcamera gives the colour gains' range so).
std::optional<double> number(const libcamera::ControlValue &value, int element)
{
    if (value.isNone())
        return std::nullopt;
    // The -1 that marks a single value is raised to 0, so that such a control is still readable if
    // its value comes as an array.
    const size_t i = value.isArray() ? size_t(std::max(element, 0)) : 0;
    if (value.isArray() && i >= value.numElements())
        return std::nullopt;
    // Only the type of the argument matters, not its value: it selects which get<T> reads the
    // control, since T must match the type the value holds.
    const auto pick = [&](auto type) -> double {
        using T = decltype(type);
        if (value.isArray())
            return double(value.get<libcamera::Span<const T>>()[i]);
        return double(value.get<T>());
    };
    switch (value.type()) {
    case libcamera::ControlTypeBool: return pick(bool());
    case libcamera::ControlTypeByte: return pick(std::uint8_t());
    case libcamera::ControlTypeInteger32: return pick(std::int32_t());
    case libcamera::ControlTypeInteger64: return pick(std::int64_t());
    case libcamera::ControlTypeFloat: return pick(float());
    // Other types, such as strings and rectangles, have no single number, and readLimits then
    // leaves the control out.
    default: return std::nullopt;
    }
}

// Rounds rather than truncates because floats are inexact: 0.29 stored as a float is slightly
// below 0.29, and cutting off after multiplying by 100 would give 28.
std::int64_t toSetting(const Mapping &mapping, double value)
{
    switch (mapping.kind) {
    case Kind::Hundredths: return std::llround(value * 100);
    case Kind::Integer: return std::llround(value);
    case Kind::Boolean: return value != 0 ? 1 : 0;
    }
    return 0;
}

} // namespace

const std::vector<AutomaticMode> &LibcameraControls::automaticModes()
{
    static const std::vector<AutomaticMode> modes = {
        {AutoExposure, 0, {ExposureTime, AnalogueGain}},
        {AutoWhiteBalance, 0, {RedGain, BlueGain}},
    };
    return modes;
}

void LibcameraControls::readLimits(const libcamera::ControlInfoMap &info)
{
    // Only the ranges are renewed; values in m_set and m_reported outlast a new reading.
    m_ranges.clear();
    for (const Mapping &mapping : mappings) {
        const auto found = info.find(mapping.control->id());
        if (found == info.end())
            continue;
        const std::optional<double> low = number(found->second.min(), mapping.element);
        const std::optional<double> high = number(found->second.max(), mapping.element);
        // Besides dropping unusable limits, this keeps std::clamp below defined, as it requires
        // low not to exceed high.
        if (!low || !high || *low > *high)
            continue;
        const std::optional<double> given = number(found->second.def(), mapping.element);
        // The neutral value may lie outside what the camera takes: an exposure time with no
        // default and a minimum of 100 gets 100, not 0. The flag stored last records whether the
        // default was the camera's own, which decides in forNewStream whether it is sent.
        const double byDefault = std::clamp(given.value_or(mapping.neutral), *low, *high);
        m_ranges[mapping.id] = {toSetting(mapping, *low), toSetting(mapping, *high), toSetting(mapping, byDefault),
                                given.has_value()};
    }
}

// A value that was set wins over a reported one, and that over the default; an id without any of
// them gives 0. While an automatic mode is on, this can therefore differ from what the camera is
// using, which lockingSettings allows for.
std::int64_t LibcameraControls::current(std::uint32_t id) const
{
    if (const auto set = m_set.find(id); set != m_set.end())
        return set->second;
    if (const auto told = m_reported.find(id); told != m_reported.end())
        return told->second;
    const auto range = m_ranges.find(id);
    return range == m_ranges.end() ? 0 : range->second.defaultValue;
}

bool LibcameraControls::chosenAutomatically(std::uint32_t id) const
{
    const std::optional<std::uint32_t> mode = automaticModeOf(id);
    // A mode the camera does not offer never counts as on. One it offers without a default does
    // count as on until it is set to 0, since the table's neutral value for both modes is 1 and
    // the range normally includes it.
    return mode && m_ranges.count(*mode) && current(*mode) != 0;
}

std::vector<ControlInfo> LibcameraControls::list() const
{
    std::vector<ControlInfo> list;
    for (const Mapping &mapping : mappings) {
        const auto range = m_ranges.find(mapping.id);
        if (range == m_ranges.end())
            continue;
        ControlInfo control;
        control.id = mapping.id;
        control.name = QString::fromUtf8(mapping.name);
        control.type = mapping.kind == Kind::Boolean ? ControlInfo::Type::Boolean : ControlInfo::Type::Integer;
        control.minimum = range->second.minimum;
        control.maximum = range->second.maximum;
        control.defaultValue = range->second.defaultValue;
        control.value = current(mapping.id);
        control.inactive = chosenAutomatically(mapping.id);
        control.changesItself = control.inactive;
        list.push_back(std::move(control));
    }
    return list;
}

bool LibcameraControls::set(std::uint32_t id, std::int64_t value, QString *error)
{
    const auto range = m_ranges.find(id);
    if (range == m_ranges.end()) {
        if (error)
            *error = QStringLiteral("The camera has no such control");
        return false;
    }
    if (value < range->second.minimum || value > range->second.maximum) {
        if (error)
            *error = errnoText(ERANGE);
        return false;
    }
    // A value the camera chose, set to what it is (as a dialog's Cancel
    // does), stays the camera's to choose: some pipelines hold a value sent
    // to them even while their automatic mode is on. Once that mode is off,
    // the value it chose last is fixed by setting it.
    if (!m_set.count(id) && value == current(id) && !(m_reported.count(id) && !chosenAutomatically(id)))
        return true;
    // This has to come before the checks below: when id is itself a mode, chosenAutomatically
    // reads the mode's new state through m_set.
    m_set[id] = value;
    // One its automatic mode chooses waits until that mode is off; turning
    // a mode off sends the values waiting for it.
    if (!chosenAutomatically(id))
        m_changed[id] = value;
    // With auto exposure on, an exposure time of 5000 rests in m_set only. Setting auto exposure
    // to 0 then puts both the mode and the 5000 into m_changed, so that the next takeChanges sends
    // them together.
    for (const auto &[other, setting] : m_set)
        if (automaticModeOf(other) == id && !chosenAutomatically(other))
            m_changed[other] = setting;
    return true;
}

std::vector<ControlSetting> LibcameraControls::lockingSettings() const
{
    std::vector<ControlInfo> found = list();
    // list() prefers a value that was set, but under an active mode the reported one is in effect.
    // With 5000 waiting in m_set and 12000 reported, the exposure time to lock is 12000.
    for (ControlInfo &control : found)
        if (const auto told = m_reported.find(control.id); told != m_reported.end() && chosenAutomatically(control.id))
            control.value = told->second;
    // The leading :: is needed because the member of the same name hides the free function.
    return ::lockingSettings(found, automaticModes());
}

void LibcameraControls::noteReported(const libcamera::ControlList &metadata)
{
    // A control missing from this metadata keeps its last reported value. One report of the colour
    // gains updates two settings, one for each element.
    for (const Mapping &mapping : mappings)
        if (metadata.contains(mapping.control->id()))
            if (const std::optional<double> told = number(metadata.get(mapping.control->id()), mapping.element))
                m_reported[mapping.id] = toSetting(mapping, *told);
}

// Each change is handed out once: a second call with no set in between gives an empty list, so the
// caller has to pass on what it gets.
libcamera::ControlList LibcameraControls::takeChanges()
{
    libcamera::ControlList list = toLibcamera(m_changed);
    m_changed.clear();
    return list;
}

libcamera::ControlList LibcameraControls::forNewStream() const
{
    std::map<std::uint32_t, std::int64_t> values;
    for (const auto &[id, range] : m_ranges) {
        // Values under an active mode are left to the camera, while the modes themselves, which no
        // other mode governs, do go into the list.
        if (chosenAutomatically(id))
            continue;
        // A default that came from the table's neutral value is not sent, as the camera never
        // named it. m_changed is not touched here, so changes still waiting there remain for
        // takeChanges.
        if (const auto set = m_set.find(id); set != m_set.end())
            values[id] = set->second;
        else if (range.cameraDefault)
            values[id] = range.defaultValue;
    }
    return toLibcamera(values);
}

libcamera::ControlList LibcameraControls::toLibcamera(const std::map<std::uint32_t, std::int64_t> &values) const
{
    libcamera::ControlList list(controls::controls);
    for (const auto &[id, setting] : values) {
        const Mapping *mapping = mappingOf(id);
        if (!mapping || !m_ranges.count(id))
            continue;
        if (mapping->control == &controls::ColourGains) {
            // One pair in libcamera: the gain not changed keeps its value.
            const std::array<float, 2> gains{float(current(RedGain)) / 100, float(current(BlueGain)) / 100};
            // Both gains are read through current, not from values: with red set to 180 and blue
            // last reported as 150, the pair sent is 1.8 and 1.5. If both ids are in values, the
            // same pair is simply written twice.
            list.set(controls::ColourGains, libcamera::Span<const float, 2>(gains));
            continue;
        }
        // Undoes toSetting, so 150 goes back as 1.5. The casts matter because a ControlValue takes
        // its type from its argument, and that type has to be the one libcamera defines for the
        // control.
        switch (mapping->kind) {
        case Kind::Hundredths: list.set(mapping->control->id(), libcamera::ControlValue(float(setting) / 100)); break;
        case Kind::Integer: list.set(mapping->control->id(), libcamera::ControlValue(std::int32_t(setting))); break;
        case Kind::Boolean: list.set(mapping->control->id(), libcamera::ControlValue(setting != 0)); break;
        }
    }
    return list;
}
