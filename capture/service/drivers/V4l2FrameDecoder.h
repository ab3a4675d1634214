#pragma once

#include "capture/service/picture/Frame.h"
#include "capture/service/picture/JpegDecoder.h"

#include <QString>
#include <cstdint>

// Turns a camera's buffer into a Frame: a copy of the raw picture in its own
// pixel format for the formats swscale reads (Bayer too, which the scaler
// demosaics when a picture is made of it), or for Motion JPEG the JPEG
// itself with a picture decoded at the smallest scale that still fills the
// preview (which also proves the JPEG whole). A buffer that is too short, or
// a JPEG that is cut off or corrupt, gives a null frame, so that the stream
// skips it.
//
// Used by one thread at a time.
class V4l2FrameDecoder {
public:
    // Whether frames of this V4L2 pixel format can be turned into pictures.
    static bool supports(std::uint32_t pixelFormat);

    // Sets the layout of the buffers to come.
    void setFormat(std::uint32_t pixelFormat, int width, int height, std::uint32_t bytesPerLine);

    Frame decode(const uint8_t *data, size_t size, qint64 takenMsSinceEpoch);
    // Shows a picture no smaller than cover straight from the buffer: the
    // raw picture where it lies, or the JPEG decoded small. False for a
    // buffer that gives none.
    bool showPreview(const uint8_t *data, size_t size, QSize cover, const Frame::Show &show);

private:
    // The raw picture where it lies in the buffer, without a copy.
    AVFramePtr viewRaw(const uint8_t *data, size_t size) const;
    Frame copyRaw(const uint8_t *data, size_t size, qint64 takenMs) const;
    Frame decodeJpeg(const uint8_t *data, size_t size, qint64 takenMs);

    std::uint32_t m_pixelFormat = 0;
    int m_width = 0;
    int m_height = 0;
    std::uint32_t m_bytesPerLine = 0;
    JpegDecoder m_jpeg;
};
