#pragma once

#include "capture/service/picture/FFmpeg.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// Decodes JPEG pictures with libjpeg-turbo into the planes of full-range
// YUV that the JPEG holds (grey for a grey one, RGB for the rare JPEG that
// is neither), refusing damaged ones: a JPEG that does not end, or whose data
// libjpeg finds wrong or only suspect, gives nothing rather than a concealed
// picture. A scale of n decodes at 1/2^n of the size, at a fraction of the
// cost, from the same data.
//
// One decoder serves one thread.
class JpegDecoder {
public:
    JpegDecoder();
    ~JpegDecoder();
    JpegDecoder(const JpegDecoder &) = delete;
    JpegDecoder &operator=(const JpegDecoder &) = delete;

    AVFramePtr decode(const uint8_t *data, size_t size, int scale = 0);

    // The largest scale (0 to 3) at which a picture of this size still
    // covers the given one.
    static int scaleCovering(int width, int height, int coverWidth, int coverHeight);

private:
    struct Decompression;
    std::unique_ptr<Decompression> m_decompression;
};
