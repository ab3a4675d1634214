#pragma once

#include <cstdint>
#include <vector>

struct AVFrame;

// A camera's YUYV, UYVY, NV12 or 4:2:0 planar frame as libjpeg's raw 4:2:0
// data, one band at a time: sixteen rows of luma and eight of each chroma
// component, made straight from the camera's buffer into small buffers that
// stay in the cache. Chroma of 4:2:2 is the mean of each pair of rows. The
// samples keep the camera's range; the quantiser expands it (see
// MotionJpegEncoder.cpp), which costs nothing there, where a whole-frame
// swscale pass would cost as much as the JPEG itself.
//
// Each row is padded to whole blocks with its last sample, and the rows
// past the bottom repeat the last one, since libjpeg codes whole blocks.
class CameraBands {
public:
    // Whether a picture of this layout and size can be read this way.
    static bool takes(const AVFrame &picture);
    // Whether its samples are full range already.
    static bool fullRange(const AVFrame &picture);

    // Makes the band whose first luma row is top; luma, cb and cr point at it.
    void fill(const AVFrame &picture, int top);

    uint8_t *luma[16] = {};
    uint8_t *cb[8] = {}, *cr[8] = {};

private:
    int m_lumaStride = 0, m_chromaStride = 0;
    std::vector<uint8_t> m_buffer;
};
