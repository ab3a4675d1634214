#pragma once

#include "capture/service/picture/Frame.h"

#include <vector>

// Frames that cost what a camera's cost to encode: the test pattern with
// sensor-like noise over it, a few different ones to cycle through.
std::vector<Frame> cameraLikeFrames(int width, int height, int count = 8);
