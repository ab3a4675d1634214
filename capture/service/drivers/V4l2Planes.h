#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Multi-planar cameras can put each plane of a picture in a buffer of its
// own (NV12M, YUV420M, ...). Such a picture is joined into one buffer laid
// out as its single-buffer twin (NV12, YUV420, ...) with no padding: the
// planes one after the other, every line as long as its picture, so its
// bytes per line are the picture's width.
namespace v4l2planes {

// The single-buffer twin of a format with separate planes; any other format
// as it is.
std::uint32_t contiguousFormat(std::uint32_t pixelFormat);

// How many buffers the format's planes take (1 for all but the formats with
// separate planes).
int bufferCount(std::uint32_t pixelFormat);

struct Plane {
    std::span<const std::uint8_t> bytes;
    std::uint32_t bytesPerLine = 0;
};

// Joins the separate planes of one picture into out. False when a plane is
// missing or too short.
bool join(std::uint32_t pixelFormat, int width, int height, const std::vector<Plane> &planes,
          std::vector<std::uint8_t> &out);

} // namespace v4l2planes
