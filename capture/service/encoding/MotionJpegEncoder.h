#pragma once

#include "capture/service/encoding/FrameEncoder.h"

// Motion JPEG through libjpeg-turbo, whose colour conversion and DCT run in
// SIMD code: about twice as fast as libavcodec's Motion JPEG from an RGB
// picture, with the same quantiser tables at the same scale and the same
// dead zone in the quantiser (AC coefficients round up from 5/8 of a step),
// so the same picture quality and size and the same meaning for the quality
// setting. A camera's own JPEG of the file's size goes in as it came.
ErrorOr<std::unique_ptr<FrameEncoder>> createMotionJpegEncoder(const EncoderSettings &settings);
