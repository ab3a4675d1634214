#pragma once

// Owners for FFmpeg's C objects, so that each is released on every path.

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include "capture/service/picture/PicturePtr.h"

#include <QString>
#include <memory>

// FFmpeg's text for an AVERROR code.
inline QString avErrorText(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return QString::fromUtf8(text);
}

// A picture with its own buffers, or null when memory runs out.
inline AVFramePtr allocatePicture(int width, int height, AVPixelFormat format)
{
    AVFramePtr picture(av_frame_alloc());
    if (!picture)
        return nullptr;
    picture->width = width;
    picture->height = height;
    picture->format = format;
    if (av_frame_get_buffer(picture.get(), 0) < 0)
        return nullptr;
    return picture;
}
