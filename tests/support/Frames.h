#pragma once

#include "capture/service/picture/Frame.h"
#include "capture/service/encoding/FrameEncoder.h"

#include <QImage>
#include <vector>

// Frames from the test pattern at a given size, each 40 ms after the last, so
// that each one's time strip tells it apart.
std::vector<Frame> patternFrames(int count, int width, int height);

// A frame's picture as an image, to compare with a decoded one.
QImage pictureOf(const Frame &frame);

// Frames through an encoder of the given settings; the stream's format in *format.
std::vector<EncodedFrame> encodeFrames(const EncoderSettings &settings, const std::vector<Frame> &frames,
                                       StreamFormat *format);
