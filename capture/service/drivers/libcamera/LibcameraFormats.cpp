#include "capture/service/drivers/libcamera/LibcameraFormats.h"

#include <array>
#include <libcamera/formats.h>
#include <linux/videodev2.h>

namespace {

struct FormatPair {
    libcamera::PixelFormat libcamera;
    std::uint32_t v4l2;
    const char *name;
};

namespace formats = libcamera::formats;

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
