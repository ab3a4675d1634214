/*
 * Takes a camera picture sixteen rows at a time and lays each band out as planar 4:2:0, padded to
 * a width that is a multiple of sixteen. Callers ask takes() first, because fill() treats whatever
 * is neither packed nor NV12 as three planes. The row pointers fill() sets lead into one buffer
 * that its next call overwrites, so a band must be used before the next is filled. Sample values
 * keep their range, which fullRange() reports.
 */
#include "capture/service/encoding/CameraBands.h"

#include "capture/service/picture/FFmpeg.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

// The loops below are plain so that the compiler turns them into vector
// code of any machine's (this file is built with -O3; see CMakeLists.txt).

namespace {

bool packed(int format) { return format == AV_PIX_FMT_YUYV422 || format == AV_PIX_FMT_UYVY422; }

// Every second byte from first on.
void everySecond(const uint8_t *__restrict from, int first, uint8_t *__restrict to, int count)
{
    from += first;
    for (int x = 0; x < count; ++x)
        to[x] = from[2 * x];
}

// Every fourth byte from first on, the mean of two rows' (rounded up).
void meanOfEveryFourth(const uint8_t *__restrict a, const uint8_t *__restrict b, int first, uint8_t *__restrict to,
                       int count)
{
    a += first;
    b += first;
    for (int x = 0; x < count; ++x)
        to[x] = uint8_t((a[4 * x] + b[4 * x] + 1) >> 1);
}

void splitPairs(const uint8_t *__restrict from, uint8_t *__restrict first, uint8_t *__restrict second, int count)
{
    for (int x = 0; x < count; ++x) {
        first[x] = from[2 * x];
        second[x] = from[2 * x + 1];
    }
}

// Repeats the last sample up to the stride; the width must be at least 1.
void padRow(uint8_t *row, int width, int stride) { std::fill(row + width, row + stride, row[width - 1]); }

} // namespace

bool CameraBands::takes(const AVFrame &picture)
{
    switch (picture.format) {
    case AV_PIX_FMT_YUYV422:
    case AV_PIX_FMT_UYVY422:
        // An odd width has no whole pair to take its last chroma from.
        return picture.width % 2 == 0;
    case AV_PIX_FMT_NV12:
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
        return true;
    default:
        return false;
    }
}

bool CameraBands::fullRange(const AVFrame &picture)
{
    // Either sign is enough: the J format means full range even where the colour range is unset.
    return picture.format == AV_PIX_FMT_YUVJ420P || picture.color_range == AVCOL_RANGE_JPEG;
}

void CameraBands::fill(const AVFrame &picture, int top)
{
    const int width = picture.width, height = picture.height;
    const int chromaWidth = (width + 1) / 2;
    const int lumaStride = (width + 15) / 16 * 16, chromaStride = lumaStride / 2;
    // The buffer's size depends on the stride alone, so it is made anew only when that changes. A
    // width of 1918 gives strides of 1920 and 960.
    if (lumaStride != m_lumaStride) {
        m_lumaStride = lumaStride;
        m_chromaStride = chromaStride;
        m_buffer.assign(size_t(16 * lumaStride + 2 * 8 * chromaStride), 0);
    }
    // Top must be an even row inside the picture. At height 1080, a band from 1072 has 8 luma and
    // 4 chroma rows.
    const int rows = std::min(16, height - top), chromaRows = (rows + 1) / 2;
    // Rows below the picture point at the last real one, which pads a short band without copying:
    // with 8 rows, luma[8] to luma[15] all equal luma[7].
    for (int i = 0; i < 16; ++i)
        luma[i] = m_buffer.data() + std::min(i, rows - 1) * lumaStride;
    for (int i = 0; i < 8; ++i) {
        cb[i] = m_buffer.data() + 16 * lumaStride + std::min(i, chromaRows - 1) * chromaStride;
        cr[i] = cb[i] + 8 * chromaStride;
    }

    const auto row = [&](int plane, int y) { return picture.data[plane] + std::ptrdiff_t(y) * picture.linesize[plane]; };
    const int format = picture.format;
    if (packed(format)) {
        // YUYV holds Y, Cb, Y, Cr in each four bytes and UYVY holds Cb, Y, Cr, Y, so Cr lies two
        // bytes after Cb in both.
        const int lumaAt = format == AV_PIX_FMT_YUYV422 ? 0 : 1, cbAt = format == AV_PIX_FMT_YUYV422 ? 1 : 0;
        for (int i = 0; i < rows; ++i)
            everySecond(row(0, top + i), lumaAt, luma[i], width);
        for (int i = 0; i < chromaRows; ++i) {
            // Packed pictures have chroma on each row, so two rows become one: 100 and 103 give
            // 102. At an odd height the last row is paired with itself, which leaves its values
            // unchanged.
            const uint8_t *upper = row(0, top + 2 * i), *lower = row(0, std::min(top + 2 * i + 1, height - 1));
            meanOfEveryFourth(upper, lower, cbAt, cb[i], chromaWidth);
            meanOfEveryFourth(upper, lower, cbAt + 2, cr[i], chromaWidth);
        }
    } else {
        for (int i = 0; i < rows; ++i)
            std::memcpy(luma[i], row(0, top + i), size_t(width));
        for (int i = 0; i < chromaRows; ++i) {
            // Chroma planes are already at half height, so luma row 1072 matches chroma row 536.
            const int y = top / 2 + i;
            if (format == AV_PIX_FMT_NV12) {
                splitPairs(row(1, y), cb[i], cr[i], chromaWidth);
            } else {
                std::memcpy(cb[i], row(1, y), size_t(chromaWidth));
                std::memcpy(cr[i], row(2, y), size_t(chromaWidth));
            }
        }
    }
    // Only real rows are padded; the repeated pointers share the result.
    for (int i = 0; i < rows; ++i)
        padRow(luma[i], width, lumaStride);
    for (int i = 0; i < chromaRows; ++i) {
        padRow(cb[i], chromaWidth, chromaStride);
        padRow(cr[i], chromaWidth, chromaStride);
    }
}
