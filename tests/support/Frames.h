#pragma once

#include "capture/service/picture/Frame.h"
#include "capture/service/encoding/FrameEncoder.h"

#include <QImage>
#include <optional>
#include <vector>

// Frames from the test pattern at a given size, each 40 ms after the last, so
// that each one's time strip tells it apart.
std::vector<Frame> patternFrames(int count, int width, int height);

// Frames numbered first to first + count - 1 of one fixed run of the test
// pattern, alike in every process: a test can tell which of them a file holds.
std::vector<Frame> numberedFrames(int first, int count, int width, int height);
// The number of a decoded picture of those frames, read from its time strip.
std::optional<int> numberOf(const QImage &picture);

// A frame's picture as an image, to compare with a decoded one.
QImage pictureOf(const Frame &frame);

// Frames through an encoder of the given settings; the stream's format in *format.
std::vector<EncodedFrame> encodeFrames(const EncoderSettings &settings, const std::vector<Frame> &frames,
                                       StreamFormat *format);
