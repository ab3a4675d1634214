/*
 * Translates what libcamera says of a stream into the terms the capture code works in: V4L2
 * FourCCs, display names, sizes and frame rates. One table of pairs serves the lookups in both
 * directions and the names, so a row added there reaches all three. The option list is built on
 * those lookups and asks the frame decoder about the formats that have a pair. Frame rates come
 * separately, from the camera's frame duration limits. Nothing here keeps state between calls.
 */
#include "capture/service/drivers/libcamera/LibcameraFormats.h"

#include "capture/service/drivers/V4l2FrameDecoder.h"

#include <algorithm>
#include <array>
#include <libcamera/control_ids.h>
#include <libcamera/formats.h>
#include <linux/videodev2.h>

namespace {

struct FormatPair {
    libcamera::PixelFormat libcamera;
    std::uint32_t v4l2;
    const char *name;
};

namespace formats = libcamera::formats;

// The lookups scan from the top and take the first match, so a libcamera format or V4L2 code
// entered twice would hide its later row. The count must grow with the rows.
const std::array<FormatPair, 15> pairs{{
    {formats::BGR888, V4L2_PIX_FMT_RGB24, "RGB 8-8-8"},
    {formats::RGB888, V4L2_PIX_FMT_BGR24, "BGR 8-8-8"},
    {formats::XRGB8888, V4L2_PIX_FMT_XBGR32, "BGRX 8-8-8-8"},
    {formats::ARGB8888, V4L2_PIX_FMT_ABGR32, "BGRA 8-8-8-8"},
    {formats::RGB565, V4L2_PIX_FMT_RGB565, "RGB 5-6-5"},
    {formats::YUYV, V4L2_PIX_FMT_YUYV, "YUYV 4:2:2"},
    {formats::YVYU, V4L2_PIX_FMT_YVYU, "YVYU 4:2:2"},
    {formats::UYVY, V4L2_PIX_FMT_UYVY, "UYVY 4:2:2"},
    {formats::NV12, V4L2_PIX_FMT_NV12, "Y/UV 4:2:0"},
    {formats::NV21, V4L2_PIX_FMT_NV21, "Y/VU 4:2:0"},
    {formats::YUV420, V4L2_PIX_FMT_YUV420, "Planar YUV 4:2:0"},
    {formats::YVU420, V4L2_PIX_FMT_YVU420, "Planar YVU 4:2:0"},
    {formats::YUV422, V4L2_PIX_FMT_YUV422P, "Planar YUV 4:2:2"},
    {formats::R8, V4L2_PIX_FMT_GREY, "8-bit Greyscale"},
    {formats::MJPEG, V4L2_PIX_FMT_MJPEG, "Motion-JPEG"},
}};

constexpr double commonRates[] = {1, 2, 5, 10, 12.5, 15, 20, 24, 25, 30, 50, 60};

// A duration limit in microseconds; a pair stands for its own first element.
double microseconds(const libcamera::ControlValue &value)
{
    // ControlValue must be read as the type it holds, so any other type becomes 0, which
    // frameRatesOf() takes as no usable limit.
    if (value.type() != libcamera::ControlTypeInteger64)
        return 0;
    if (value.isArray())
        return value.numElements() ? double(value.get<libcamera::Span<const std::int64_t>>()[0]) : 0;
    return double(value.get<std::int64_t>());
}

} // namespace

std::uint32_t v4l2FourccOf(const libcamera::PixelFormat &format)
{
    for (const FormatPair &pair : pairs)
        if (pair.libcamera == format)
            return pair.v4l2;
    return 0;
}

libcamera::PixelFormat libcameraFormatOf(std::uint32_t v4l2Fourcc)
{
    for (const FormatPair &pair : pairs)
        if (pair.v4l2 == v4l2Fourcc)
            return pair.libcamera;
    return {};
}

QString pixelFormatName(const libcamera::PixelFormat &format)
{
    for (const FormatPair &pair : pairs)
        if (pair.libcamera == format)
            return QString::fromLatin1(pair.name);
    return QString::fromStdString(format.toString());
}

std::vector<PixelFormatOption> pixelFormatOptions(const libcamera::StreamFormats &formats)
{
    std::vector<PixelFormatOption> options;
    for (const libcamera::PixelFormat &pixelFormat : formats.pixelformats()) {
        PixelFormatOption option;
        const std::uint32_t fourcc = v4l2FourccOf(pixelFormat);
        // A format without a pair is still listed, under libcamera's own FourCC, and is marked
        // unsupported without asking the decoder.
        option.pixelFormat = fourcc ? fourcc : pixelFormat.fourcc();
        option.name = pixelFormatName(pixelFormat);
        option.supported = fourcc && V4l2FrameDecoder::supports(fourcc);
        // libcamera lists the common sizes inside a range itself; a range it
        // cannot list offers its largest size.
        std::vector<libcamera::Size> sizes = formats.sizes(pixelFormat);
        if (sizes.empty() && !formats.range(pixelFormat).max.isNull())
            sizes.push_back(formats.range(pixelFormat).max);
        for (const libcamera::Size &size : sizes)
            option.sizes.push_back({int(size.width), int(size.height), {}});
        options.push_back(std::move(option));
    }
    return options;
}

std::vector<double> frameRatesOf(const libcamera::ControlInfoMap &controls)
{
    const auto limits = controls.find(libcamera::controls::FrameDurationLimits.id());
    if (limits == controls.end())
        return {};
    const double shortest = microseconds(limits->second.min());
    const double longest = microseconds(limits->second.max());
    // Past this check both limits are above zero, so the divisions below are sound.
    if (shortest <= 0 || longest < shortest)
        return {};
    // The shortest duration gives the highest rate: limits of 20000 and 100000 microseconds give
    // 50 and 10 frames per second, and the list becomes 50, 30, 25, 24, 20, 15, 12.5, 10.
    const double fastest = 1e6 / shortest;
    const double slowest = 1e6 / longest;
    std::vector<double> rates{fastest};
    // Strict comparisons keep a common rate that equals either end from being listed twice.
    for (double rate : commonRates)
        if (rate < fastest && rate > slowest)
            rates.push_back(rate);
    // Equal limits mean a fixed rate, which is listed once.
    if (slowest < fastest)
        rates.push_back(slowest);
    std::sort(rates.begin(), rates.end(), std::greater<>());
    return rates;
}
