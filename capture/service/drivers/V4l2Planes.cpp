/*
 * Maps the formats that keep each plane in a buffer of its own to their single-buffer twins, and
 * packs such a picture into one buffer. One table serves all three functions: it says which format
 * comes out, how many buffers go in and how large the chroma planes are. A format outside the
 * table passes through the two lookups as contiguous, but join refuses it.
 */
#include "capture/service/drivers/V4l2Planes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <linux/videodev2.h>

namespace v4l2planes {

namespace {

struct SeparatePlanes {
    std::uint32_t separate;
    std::uint32_t contiguous;
    int planes;
    bool interleavedChroma; // one chroma plane of Cb and Cr side by side
    bool halfHeightChroma;
};

constexpr std::array<SeparatePlanes, 6> formats{{
    {V4L2_PIX_FMT_NV12M, V4L2_PIX_FMT_NV12, 2, true, true},
    {V4L2_PIX_FMT_NV21M, V4L2_PIX_FMT_NV21, 2, true, true},
    {V4L2_PIX_FMT_YUV420M, V4L2_PIX_FMT_YUV420, 3, false, true},
    {V4L2_PIX_FMT_YVU420M, V4L2_PIX_FMT_YVU420, 3, false, true},
    {V4L2_PIX_FMT_YUV422M, V4L2_PIX_FMT_YUV422P, 3, false, false},
    {V4L2_PIX_FMT_NV16M, V4L2_PIX_FMT_NV16, 2, true, false},
}};

const SeparatePlanes *find(std::uint32_t pixelFormat)
{
    for (const SeparatePlanes &f : formats)
        if (f.separate == pixelFormat)
            return &f;
    return nullptr;
}

} // namespace

std::uint32_t contiguousFormat(std::uint32_t pixelFormat)
{
    const SeparatePlanes *f = find(pixelFormat);
    return f ? f->contiguous : pixelFormat;
}

int bufferCount(std::uint32_t pixelFormat)
{
    const SeparatePlanes *f = find(pixelFormat);
    return f ? f->planes : 1;
}

bool join(std::uint32_t pixelFormat, int width, int height, const std::vector<Plane> &planes,
          std::vector<std::uint8_t> &out)
{
    const SeparatePlanes *f = find(pixelFormat);
    if (!f || width <= 0 || height <= 0 || planes.size() < size_t(f->planes))
        return false;
    // Odd sizes round up so that the last column and row keep their chroma: a width of 5 gives 6
    // bytes for an interleaved line and 3 for a separate one.
    const size_t chromaLine = f->interleavedChroma ? size_t((width + 1) / 2 * 2) : size_t((width + 1) / 2);
    const size_t chromaRows = f->halfHeightChroma ? size_t((height + 1) / 2) : size_t(height);
    struct Layout {
        size_t line;
        size_t rows;
    };
    const std::array<Layout, 3> layout{{{size_t(width), size_t(height)}, {chromaLine, chromaRows}, {chromaLine, chromaRows}}};
    size_t total = 0;
    for (int p = 0; p < f->planes; ++p)
        total += layout[size_t(p)].line * layout[size_t(p)].rows;
    // A false return further down leaves out already resized and perhaps partly filled, so its
    // contents count only when join returns true.
    out.resize(total);

    std::uint8_t *to = out.data();
    for (int p = 0; p < f->planes; ++p) {
        const Layout &l = layout[size_t(p)];
        const Plane &plane = planes[size_t(p)];
        const size_t from = std::max<size_t>(plane.bytesPerLine, l.line);
        // The last line may come without its padding: 480 lines of 640 bytes at a stride of 704
        // need 479 * 704 + 640 = 337856 bytes.
        if (plane.bytes.size() < (l.rows - 1) * from + l.line)
            return false;
        for (size_t row = 0; row < l.rows; ++row)
            std::memcpy(to + row * l.line, plane.bytes.data() + row * from, l.line);
        to += l.line * l.rows;
    }
    return true;
}

} // namespace v4l2planes
