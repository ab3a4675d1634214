#pragma once

#include "capture/service/encoding/FrameEncoder.h"

#include <QString>
#include <memory>

// FFV1 and H.264 come from libavcodec, which pulls in dozens of libraries
// that no other capture needs. So they live in a module of their own,
// zemrak-libav-encoders.so, loaded the first time one of them is wanted:
// beside the program (a build), one folder up (the tests), or in the
// program's own library folder (an installation).
std::unique_ptr<FrameEncoder> createLibavEncoder(const EncoderSettings &settings, QString *error);

// The module's one entry.
#define ZEMRAK_LIBAV_EXPORT __attribute__((visibility("default")))
using CreateLibavEncoder = FrameEncoder *(*)(const EncoderSettings &settings, QString *error);
