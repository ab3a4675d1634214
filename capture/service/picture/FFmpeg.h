#pragma once

// Owners for FFmpeg's C objects, so that each is released on every path.

#include "capture/service/picture/Avutil.h"
#include "capture/service/picture/PicturePtr.h"

#include <QString>
#include <memory>

// FFmpeg's text for an AVERROR code.
inline QString avErrorText(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    avutil().strerror(error, text, sizeof text);
    return QString::fromUtf8(text);
}

// A picture with its own buffers, or null when memory runs out.
inline AVFramePtr allocatePicture(int width, int height, AVPixelFormat format)
{
    const Avutil &av = avutil();
    AVFramePtr picture(av.frameAlloc());
    if (!picture)
        return nullptr;
    picture->width = width;
    picture->height = height;
    picture->format = format;
    if (av.frameGetBuffer(picture.get(), 0) < 0)
        return nullptr;
    return picture;
}
