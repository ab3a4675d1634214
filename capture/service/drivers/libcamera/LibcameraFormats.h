#pragma once

#include <QString>
#include <cstdint>
#include <libcamera/pixel_format.h>

// libcamera names its pixel formats after DRM's FourCCs, which give the
// components of a little-endian word; V4L2's give them in memory order. So
// libcamera's BGR888 holds red first in memory, as V4L2's RGB24 does. These
// functions pair the formats the frame decoder reads.

// The V4L2 FourCC with the same memory layout, or 0 if the decoder has none.
std::uint32_t v4l2FourccOf(const libcamera::PixelFormat &format);

// The libcamera format with this V4L2 FourCC's layout, or an invalid one.
libcamera::PixelFormat libcameraFormatOf(std::uint32_t v4l2Fourcc);

// A name for the format dialog: what the layout is, or libcamera's own name.
QString pixelFormatName(const libcamera::PixelFormat &format);
