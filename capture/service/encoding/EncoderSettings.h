#pragma once

#include <QString>

enum class VideoCodec { Uncompressed, MotionJpeg, Ffv1, H264, UtVideo };

struct EncoderSettings {
    VideoCodec codec = VideoCodec::MotionJpeg;
    int width = 0;
    int height = 0;
    int framesPerSecond = 15;
    // Motion JPEG's quantiser scale: 1 is the finest, 31 the coarsest.
    int quality = 3;
    // The date and time each frame was taken, drawn into its corner.
    bool timeStamp = false;
    // The codec's stream headers (H.264's SPS and PPS) go into the stream
    // format's extradata, not into the key frames: what an MP4 file wants.
    // Set for the capture's file, never stored.
    bool headersApart = false;
    // Motion JPEG's levels are chosen for the least error and bits
    // together; else each coefficient is rounded alone, with a dead zone,
    // at libavcodec's steps. Never stored: for comparisons.
    bool rateDistortion = true;
};

inline QString codecName(VideoCodec codec)
{
    switch (codec) {
    case VideoCodec::Uncompressed: return QStringLiteral("Full Frames (Uncompressed)");
    case VideoCodec::MotionJpeg: return QStringLiteral("Motion JPEG");
    case VideoCodec::Ffv1: return QStringLiteral("FFV1 (lossless)");
    case VideoCodec::H264: return QStringLiteral("H.264");
    case VideoCodec::UtVideo: return QStringLiteral("Ut Video (lossless)");
    }
    return {};
}
