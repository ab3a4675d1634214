#pragma once

#include "capture/service/picture/FFmpeg.h"

#include <cstdint>

// A plain bilinear demosaic of 8-bit Bayer pictures: each pixel keeps the
// colour its sensor site measured and takes the other two as the mean of the
// nearest sites that measured them (two or four). Past the picture's edges
// the pattern is mirrored, so that edge pixels are interpolated like the
// rest; swscale's own demosaic copies whole 2 x 2 cells there instead.
namespace BayerDemosaic {

// Whether the pixel format is one of the 8-bit Bayer patterns.
bool isBayer(int format);

// The whole picture as packed RGB24 of its size.
void toRgb(const AVFrame &bayer, uint8_t *rgb, int rgbLineSize);

// One pixel as toRgb gives it, for a preview that shows only a few of them.
void pixel(const AVFrame &bayer, int x, int y, uint8_t rgb[3]);

} // namespace BayerDemosaic
