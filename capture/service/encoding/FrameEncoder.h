#pragma once

#include "capture/service/picture/Frame.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

// What the capture file's stream header says about the encoded frames.
struct StreamFormat {
    int width = 0;
    int height = 0;
    std::uint32_t compression = 0; // a FourCC, or 0 for uncompressed RGB
    std::uint16_t bitCount = 24;
    QByteArray extradata; // codec data that follows the bitmap header
};

struct EncodedFrame {
    QByteArray data;
    bool keyFrame = true;
};

enum class VideoCodec { Uncompressed, MotionJpeg, Ffv1, H264 };

struct EncoderSettings {
    VideoCodec codec = VideoCodec::MotionJpeg;
    int width = 0;
    int height = 0;
    int framesPerSecond = 15;
    // Motion JPEG's quantiser scale: 2 is the finest, 31 the coarsest.
    int quality = 3;
};

// Turns frames into the stream's encoded frames. Each frame is first scaled
// to the stream's size, so one stream keeps one size whatever the camera does.
// Every encoder gives each frame back at once: none holds frames back.
class FrameEncoder {
public:
    virtual ~FrameEncoder() = default;

    virtual const StreamFormat &format() const = 0;
    // Appends whatever the encoder gives back for this frame.
    virtual bool encode(const Frame &frame, std::vector<EncodedFrame> &out, QString *error) = 0;
    // Appends the frames an encoder still holds back.
    virtual bool flush(std::vector<EncodedFrame> &out, QString *error) = 0;
    // Makes the next frame a key frame, one that depends on no other.
    virtual void forceKeyFrame() {}
};

std::unique_ptr<FrameEncoder> createEncoder(const EncoderSettings &settings, QString *error);

// The codecs this build can open, in the order to offer them. Trying the
// libavcodec ones loads their module.
std::vector<VideoCodec> availableCodecs();
// Whether this build can open the codec; only a libavcodec one is tried.
bool codecAvailable(VideoCodec codec);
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

constexpr std::uint32_t fourCC(char a, char b, char c, char d)
{
    return std::uint32_t(uint8_t(a)) | std::uint32_t(uint8_t(b)) << 8 | std::uint32_t(uint8_t(c)) << 16 |
           std::uint32_t(uint8_t(d)) << 24;
}
