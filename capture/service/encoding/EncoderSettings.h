#pragma once

#include <QString>

enum class VideoCodec { Uncompressed, MotionJpeg, Ffv1, H264 };

struct EncoderSettings {
    VideoCodec codec = VideoCodec::MotionJpeg;
    int width = 0;
    int height = 0;
    int framesPerSecond = 15;
    // Motion JPEG's quantiser scale: 2 is the finest, 31 the coarsest.
    int quality = 3;
    // The date and time each frame was taken, drawn into its corner.
    bool timeStamp = false;
};

inline QString codecName(VideoCodec codec)
{
    switch (codec) {
    case VideoCodec::Uncompressed: return QStringLiteral("Full Frames (Uncompressed)");
    case VideoCodec::MotionJpeg: return QStringLiteral("Motion JPEG");
    case VideoCodec::Ffv1: return QStringLiteral("FFV1 (lossless)");
    case VideoCodec::H264: return QStringLiteral("H.264");
    }
    return {};
}
