#pragma once

#include "base/ErrorOr.h"
#include "capture/service/avi/StreamFormat.h"
#include "capture/service/encoding/EncoderSettings.h"
#include "capture/service/picture/Frame.h"

#include <QString>
#include <memory>
#include <vector>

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

ErrorOr<std::unique_ptr<FrameEncoder>> createEncoder(const EncoderSettings &settings);

// The codecs this build can open, in the order to offer them. Trying the
// libavcodec ones loads their module.
std::vector<VideoCodec> availableCodecs();
// Whether this build can open the codec; only a libavcodec one is tried.
bool codecAvailable(VideoCodec codec);
