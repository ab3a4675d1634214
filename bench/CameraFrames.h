#pragma once

#include "capture/service/picture/Frame.h"

#include <QString>
#include <vector>

// Frames that cost what a camera's cost to encode: the test pattern with
// sensor-like noise over it, a few different ones to cycle through.
std::vector<Frame> cameraLikeFrames(int width, int height, int count = 8);

// The same frames, count of them, as raw 24-bit RGB one after another in a
// new file, as the command line tools read them; false when it cannot.
// Without noise, the test pattern's own clean frames.
bool writeCameraLikeFrames(const QString &path, int width, int height, int count, bool noise = true);
