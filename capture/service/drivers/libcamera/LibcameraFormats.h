#pragma once

#include "capture/service/drivers/CaptureDriver.h"

#include <QString>
#include <cstdint>
#include <libcamera/controls.h>
#include <libcamera/pixel_format.h>
#include <libcamera/stream.h>
#include <vector>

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

// What a stream offers, for the format dialog: every pixel format (those the
// decoder cannot read marked so) with its sizes, under V4L2 FourCCs.
std::vector<PixelFormatOption> pixelFormatOptions(const libcamera::StreamFormats &formats);

// The frame rates a camera can be held to, from its FrameDurationLimits:
// the fastest, the common rates between, the slowest. Empty where it has
// none and streams as fast as it goes.
std::vector<double> frameRatesOf(const libcamera::ControlInfoMap &controls);
