#pragma once

#include "capture/service/picture/FFmpeg.h"

#include <cstddef>
#include <cstdint>

// Decodes JPEG pictures with libavcodec, refusing damaged ones: a JPEG that
// does not end, or whose data the decoder finds wrong, gives nothing rather
// than a concealed picture. A scale of n decodes at 1/2^n of the size, at a
// fraction of the cost, from the same data.
//
// One decoder serves one thread.
class JpegDecoder {
public:
    AVFramePtr decode(const uint8_t *data, size_t size, int scale = 0);

    // The largest scale (0 to 3) at which a picture of this size still
    // covers the given one.
    static int scaleCovering(int width, int height, int coverWidth, int coverHeight);

private:
    AVCodecContextPtr m_context;
    int m_scale = -1;
    AVPacketPtr m_packet;
};
