// The libcamera driver's controls and formats, from the descriptions a camera
// gives. vimc has only brightness, contrast and saturation, so a camera module
// such as a Raspberry Pi's is described here as libcamera gives it.

#include "capture/service/drivers/libcamera/LibcameraControls.h"
#include "capture/service/drivers/libcamera/LibcameraFormats.h"

#include <gtest/gtest.h>
#include <libcamera/control_ids.h>
#include <libcamera/formats.h>
#include <linux/videodev2.h>

namespace {

namespace controls = libcamera::controls;
using C = LibcameraControls;

// A camera module's controls: float ratios, exposure in microseconds, the
// colour gains as one pair with a single range, some without defaults.
libcamera::ControlInfoMap cameraModule()
{
    return libcamera::ControlInfoMap(
        {
            {&controls::Brightness, libcamera::ControlInfo(-1.0f, 1.0f, 0.0f)},
            {&controls::Contrast, libcamera::ControlInfo(0.0f, 32.0f, 1.0f)},
            {&controls::Saturation, libcamera::ControlInfo(0.0f, 32.0f, 1.0f)},
            {&controls::Sharpness, libcamera::ControlInfo(0.0f, 16.0f, 1.0f)},
            {&controls::AeEnable, libcamera::ControlInfo(false, true)},
            {&controls::ExposureTime, libcamera::ControlInfo(std::int32_t(26), std::int32_t(66666))},
            {&controls::AnalogueGain, libcamera::ControlInfo(1.0f, 16.0f)},
            {&controls::AwbEnable, libcamera::ControlInfo(false, true)},
            {&controls::ColourGains, libcamera::ControlInfo(0.0f, 32.0f)},
            {&controls::FrameDurationLimits, libcamera::ControlInfo(std::int64_t(33333), std::int64_t(1000000))},
        },
        controls::controls);
}

struct Row {
    std::uint32_t id;
    const char *name;
    ControlInfo::Type type;
    std::int64_t minimum, maximum, defaultValue;
};

const ControlInfo *find(const std::vector<ControlInfo> &list, std::uint32_t id)
{
    for (const ControlInfo &control : list)
        if (control.id == id)
            return &control;
    return nullptr;
}

std::vector<float> floats(const libcamera::ControlList &list, unsigned id)
{
    const libcamera::ControlValue &value = list.get(id);
    if (value.isArray()) {
        const auto span = value.get<libcamera::Span<const float>>();
        return {span.begin(), span.end()};
    }
    return {value.get<float>()};
}

} // namespace

TEST(LibcameraControls, ACameraModulesControlsAreListedWithTheirRangesInHundredths)
{
    LibcameraControls controls;
    controls.readLimits(cameraModule());
    const std::vector<ControlInfo> list = controls.list();
    using T = ControlInfo::Type;
    const Row expected[] = {
        {C::Brightness, "Brightness", T::Integer, -100, 100, 0},
        {C::Contrast, "Contrast (%)", T::Integer, 0, 3200, 100},
        {C::Saturation, "Saturation (%)", T::Integer, 0, 3200, 100},
        {C::Sharpness, "Sharpness (%)", T::Integer, 0, 1600, 100},
        {C::AutoExposure, "Auto exposure", T::Boolean, 0, 1, 1},
        {C::ExposureTime, "Exposure time (µs)", T::Integer, 26, 66666, 26},
        {C::AnalogueGain, "Analogue gain (%)", T::Integer, 100, 1600, 100},
        {C::AutoWhiteBalance, "Auto white balance", T::Boolean, 0, 1, 1},
        {C::RedGain, "Red gain (%)", T::Integer, 0, 3200, 100},
        {C::BlueGain, "Blue gain (%)", T::Integer, 0, 3200, 100},
    };
    ASSERT_EQ(list.size(), std::size(expected));
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(list[i].id, expected[i].id);
        EXPECT_EQ(list[i].name, QString::fromUtf8(expected[i].name));
        EXPECT_EQ(list[i].type, expected[i].type);
        EXPECT_EQ(list[i].minimum, expected[i].minimum);
        EXPECT_EQ(list[i].maximum, expected[i].maximum);
        EXPECT_EQ(list[i].defaultValue, expected[i].defaultValue);
        EXPECT_EQ(list[i].value, expected[i].defaultValue);
        // Automatic exposure and white balance are on by default.
        const bool automatic = expected[i].id == C::ExposureTime || expected[i].id == C::AnalogueGain ||
                               expected[i].id == C::RedGain || expected[i].id == C::BlueGain;
        EXPECT_EQ(list[i].inactive, automatic);
        EXPECT_EQ(list[i].changesItself, automatic) << "not kept in the camera's setup";
    }

    // A camera with fewer controls lists only those.
    controls.readLimits(libcamera::ControlInfoMap(
        {{&controls::Brightness, libcamera::ControlInfo(-1.0f, 1.0f, 0.0f)}}, controls::controls));
    ASSERT_EQ(controls.list().size(), 1u);
    EXPECT_EQ(controls.list()[0].id, C::Brightness);
}

TEST(LibcameraControls, SetValuesGoToTheNextRequestInLibcamerasTerms)
{
    LibcameraControls controls;
    controls.readLimits(cameraModule());
    ASSERT_TRUE(controls.set(C::Brightness, -25, nullptr));
    ASSERT_TRUE(controls.set(C::AutoExposure, 0, nullptr));
    ASSERT_TRUE(controls.set(C::ExposureTime, 10000, nullptr));
    ASSERT_TRUE(controls.set(C::AutoWhiteBalance, 0, nullptr));
    ASSERT_TRUE(controls.set(C::RedGain, 150, nullptr));

    libcamera::ControlList changes = controls.takeChanges();
    EXPECT_EQ(changes.size(), 5u);
    EXPECT_EQ(changes.get(controls::AwbEnable).value_or(true), false);
    EXPECT_FLOAT_EQ(changes.get(controls::Brightness).value_or(0), -0.25f);
    EXPECT_EQ(changes.get(controls::ExposureTime).value_or(0), 10000);
    EXPECT_EQ(changes.get(controls::AeEnable).value_or(true), false);
    // The gains are one pair: the blue one keeps its value.
    EXPECT_EQ(floats(changes, controls::COLOUR_GAINS), (std::vector<float>{1.5f, 1.0f}));
    EXPECT_TRUE(controls.takeChanges().empty()) << "each change goes once";

    ASSERT_TRUE(controls.set(C::BlueGain, 220, nullptr));
    changes = controls.takeChanges();
    EXPECT_EQ(floats(changes, controls::COLOUR_GAINS), (std::vector<float>{1.5f, 2.2f}));

    // A new stream gets every value set so far, and the camera's defaults
    // for the rest, where it names them.
    const libcamera::ControlList all = controls.forNewStream();
    EXPECT_EQ(all.size(), 8u);
    EXPECT_FLOAT_EQ(all.get(controls::Brightness).value_or(0), -0.25f);
    EXPECT_FLOAT_EQ(all.get(controls::Contrast).value_or(0), 1.0f);
    EXPECT_EQ(all.get(controls::ExposureTime).value_or(0), 10000);
    EXPECT_EQ(floats(all, controls::COLOUR_GAINS), (std::vector<float>{1.5f, 2.2f}));
}

TEST(LibcameraControls, ANewStreamStartsFromTheCamerasDefaultsWhereNothingWasSet)
{
    // A value another program left in the device would otherwise stay,
    // behind the default shown.
    LibcameraControls controls;
    controls.readLimits(cameraModule());
    const libcamera::ControlList fresh = controls.forNewStream();
    EXPECT_EQ(fresh.size(), 4u);
    EXPECT_FLOAT_EQ(fresh.get(controls::Brightness).value_or(1), 0.0f);
    EXPECT_FLOAT_EQ(fresh.get(controls::Contrast).value_or(0), 1.0f);
    EXPECT_FLOAT_EQ(fresh.get(controls::Saturation).value_or(0), 1.0f);
    EXPECT_FLOAT_EQ(fresh.get(controls::Sharpness).value_or(0), 1.0f);
    EXPECT_FALSE(fresh.contains(controls::ANALOGUE_GAIN)) << "no default named, and chosen automatically";
    EXPECT_FALSE(fresh.contains(controls::AE_ENABLE)) << "no default named";
}

TEST(LibcameraControls, ValuesOutsideTheRangeOrControlsTheCameraLacksAreRefused)
{
    LibcameraControls controls;
    controls.readLimits(cameraModule());
    QString error;
    EXPECT_FALSE(controls.set(C::AnalogueGain, 99, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(controls.set(C::ExposureTime, 66667, nullptr));
    EXPECT_FALSE(controls.set(C::Contrast, 3201, nullptr));
    EXPECT_FALSE(controls.set(0, 1, nullptr));
    EXPECT_TRUE(controls.takeChanges().empty());
    EXPECT_TRUE(controls.set(C::Contrast, 3200, nullptr));
    EXPECT_EQ(find(controls.list(), C::Contrast)->value, 3200);
    EXPECT_EQ(controls.takeChanges().size(), 1u);

    controls.readLimits(libcamera::ControlInfoMap(
        {{&controls::Brightness, libcamera::ControlInfo(-1.0f, 1.0f, 0.0f)}}, controls::controls));
    EXPECT_FALSE(controls.set(C::ExposureTime, 1000, nullptr));
}

TEST(LibcameraControls, WhatTheAutomaticModesChoseShowsUntilTheOwnerSetsAValue)
{
    LibcameraControls controls;
    controls.readLimits(cameraModule());
    libcamera::ControlList metadata(controls::controls);
    metadata.set(controls::ExposureTime, 12345);
    metadata.set(controls::AnalogueGain, 2.5f);
    metadata.set(controls::ColourGains, libcamera::Span<const float, 2>(std::array<float, 2>{1.8f, 1.4f}));
    metadata.set(controls::SensorTimestamp, std::int64_t(1));
    controls.noteReported(metadata);

    const std::vector<ControlInfo> list = controls.list();
    EXPECT_EQ(find(list, C::ExposureTime)->value, 12345);
    EXPECT_EQ(find(list, C::AnalogueGain)->value, 250);
    EXPECT_EQ(find(list, C::RedGain)->value, 180);
    EXPECT_EQ(find(list, C::BlueGain)->value, 140);

    // Set to what the camera chose, as a dialog's Cancel does, a value
    // stays the camera's to choose.
    ASSERT_TRUE(controls.set(C::ExposureTime, 12345, nullptr));
    ASSERT_TRUE(controls.set(C::AutoExposure, 1, nullptr));
    EXPECT_TRUE(controls.takeChanges().empty());
    EXPECT_FALSE(controls.forNewStream().contains(controls::EXPOSURE_TIME));
    EXPECT_FALSE(controls.forNewStream().contains(controls::AE_ENABLE));

    ASSERT_TRUE(controls.set(C::AutoExposure, 0, nullptr));
    ASSERT_TRUE(controls.set(C::ExposureTime, 500, nullptr));
    controls.noteReported(metadata);
    EXPECT_EQ(find(controls.list(), C::ExposureTime)->value, 500);
    // Setting one gain keeps the other where the camera had it.
    ASSERT_TRUE(controls.set(C::AutoWhiteBalance, 0, nullptr));
    ASSERT_TRUE(controls.set(C::RedGain, 200, nullptr));
    controls.takeChanges();
    EXPECT_EQ(floats(controls.forNewStream(), controls::COLOUR_GAINS), (std::vector<float>{2.0f, 1.4f}));
}

TEST(LibcameraControls, AManualValueWaitsWhileItsAutomaticModeIsOn)
{
    LibcameraControls controls;
    controls.readLimits(cameraModule());
    ASSERT_TRUE(controls.set(C::ExposureTime, 10000, nullptr));
    ASSERT_TRUE(controls.set(C::BlueGain, 250, nullptr));
    EXPECT_TRUE(controls.takeChanges().empty()) << "automatic exposure and white balance would override them";
    EXPECT_FALSE(controls.forNewStream().contains(controls::EXPOSURE_TIME));
    EXPECT_FALSE(controls.forNewStream().contains(controls::COLOUR_GAINS));
    EXPECT_EQ(find(controls.list(), C::ExposureTime)->value, 10000);
    EXPECT_TRUE(find(controls.list(), C::ExposureTime)->inactive);

    // Turning exposure off sends the exposure waiting for it; the gain waits on.
    ASSERT_TRUE(controls.set(C::AutoExposure, 0, nullptr));
    const libcamera::ControlList changes = controls.takeChanges();
    EXPECT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes.get(controls::AeEnable).value_or(true), false);
    EXPECT_EQ(changes.get(controls::ExposureTime).value_or(0), 10000);
    EXPECT_FALSE(find(controls.list(), C::ExposureTime)->inactive);
    EXPECT_TRUE(find(controls.list(), C::BlueGain)->inactive);
    EXPECT_EQ(controls.forNewStream().get(controls::ExposureTime).value_or(0), 10000);
    EXPECT_FALSE(controls.forNewStream().contains(controls::COLOUR_GAINS));

    // Back on: the camera chooses again, and a new stream gets no exposure.
    ASSERT_TRUE(controls.set(C::AutoExposure, 1, nullptr));
    EXPECT_EQ(controls.takeChanges().size(), 1u);
    EXPECT_FALSE(controls.forNewStream().contains(controls::EXPOSURE_TIME));
}

static void PrintTo(const ControlSetting &setting, std::ostream *out) { *out << setting.id << " = " << setting.value; }

TEST(LibcameraControls, LockingFixesWhatTheLastFramesMetadataReported)
{
    libcamera::ControlList metadata(controls::controls);
    metadata.set(controls::ExposureTime, 12345);
    metadata.set(controls::AnalogueGain, 2.5f);
    metadata.set(controls::ColourGains, libcamera::Span<const float, 2>(std::array<float, 2>{1.8f, 1.4f}));
    using S = std::vector<ControlSetting>;
    const S both = {{C::AutoExposure, 0}, {C::ExposureTime, 12345}, {C::AnalogueGain, 250},
                    {C::AutoWhiteBalance, 0}, {C::RedGain, 180}, {C::BlueGain, 140}};
    const std::tuple<const char *, std::vector<std::pair<std::uint32_t, std::int64_t>>, S> cases[] = {
        {"both modes on", {}, both},
        {"a manual exposure waiting: what the camera found is fixed", {{C::ExposureTime, 500}}, both},
        {"exposure already manual", {{C::AutoExposure, 0}, {C::ExposureTime, 500}},
         S{{C::AutoWhiteBalance, 0}, {C::RedGain, 180}, {C::BlueGain, 140}}},
        {"both manual", {{C::AutoExposure, 0}, {C::AutoWhiteBalance, 0}}, S{}},
    };
    for (const auto &[what, setFirst, expected] : cases) {
        SCOPED_TRACE(what);
        LibcameraControls controls;
        controls.readLimits(cameraModule());
        for (const auto &[id, value] : setFirst)
            ASSERT_TRUE(controls.set(id, value, nullptr));
        controls.noteReported(metadata);
        controls.takeChanges();
        const S settings = controls.lockingSettings();
        EXPECT_EQ(settings, expected);

        // Applied, they go with the next request, and are kept as manual values.
        for (const ControlSetting &setting : settings)
            ASSERT_TRUE(controls.set(setting.id, setting.value, nullptr));
        const libcamera::ControlList changes = controls.takeChanges();
        if (settings == both) {
            EXPECT_EQ(changes.get(controls::AeEnable).value_or(true), false);
            EXPECT_EQ(changes.get(controls::ExposureTime).value_or(0), 12345);
            EXPECT_FLOAT_EQ(changes.get(controls::AnalogueGain).value_or(0), 2.5f);
            EXPECT_EQ(changes.get(controls::AwbEnable).value_or(true), false);
            EXPECT_EQ(floats(changes, controls::COLOUR_GAINS), (std::vector<float>{1.8f, 1.4f}));
            for (const ControlInfo &control : controls.list())
                EXPECT_FALSE(control.changesItself) << "kept in the camera's setup: " << control.name.toStdString();
        }
        EXPECT_TRUE(controls.lockingSettings().empty()) << "nothing left to lock";
    }
}

TEST(LibcameraFormats, AStreamsFormatsAreOfferedUnderV4l2FourccsWithTheirSizes)
{
    const libcamera::StreamFormats formats({
        {libcamera::formats::BGR888, {libcamera::SizeRange({640, 480}), libcamera::SizeRange({1920, 1080})}},
        {libcamera::formats::NV12, {libcamera::SizeRange({1280, 720})}},
        {libcamera::formats::SRGGB10, {libcamera::SizeRange({4056, 3040})}},
    });
    const std::vector<PixelFormatOption> options = pixelFormatOptions(formats);
    ASSERT_EQ(options.size(), 3u);
    const auto byFourcc = [&](std::uint32_t fourcc) {
        return std::find_if(options.begin(), options.end(),
                            [&](const PixelFormatOption &o) { return o.pixelFormat == fourcc; });
    };
    const auto rgb = byFourcc(V4L2_PIX_FMT_RGB24);
    ASSERT_NE(rgb, options.end()) << "BGR888 holds red first in memory, as RGB24";
    EXPECT_TRUE(rgb->supported);
    ASSERT_EQ(rgb->sizes.size(), 2u);
    EXPECT_EQ(std::pair(rgb->sizes[1].width, rgb->sizes[1].height), std::pair(1920, 1080));
    const auto nv12 = byFourcc(V4L2_PIX_FMT_NV12);
    ASSERT_NE(nv12, options.end());
    EXPECT_TRUE(nv12->supported);
    const auto raw = std::find_if(options.begin(), options.end(), [](const PixelFormatOption &o) { return !o.supported; });
    ASSERT_NE(raw, options.end()) << "raw Bayer is listed, but not supported";
    EXPECT_EQ(raw->name, "SRGGB10");
}

TEST(LibcameraFormats, FrameRatesComeFromTheFrameDurationLimits)
{
    const std::vector<double> rates = frameRatesOf(cameraModule());
    ASSERT_FALSE(rates.empty());
    EXPECT_NEAR(rates.front(), 30, 0.01);
    EXPECT_DOUBLE_EQ(rates.back(), 1);
    EXPECT_TRUE(std::is_sorted(rates.begin(), rates.end(), std::greater<>()));
    EXPECT_NE(std::find(rates.begin(), rates.end(), 12.5), rates.end());

    EXPECT_TRUE(frameRatesOf(libcamera::ControlInfoMap(
                                 {{&controls::Brightness, libcamera::ControlInfo(-1.0f, 1.0f, 0.0f)}}, controls::controls))
                    .empty())
        << "a camera without limits streams as fast as it goes";
}
