#pragma once

#include "capture/service/encoding/FrameEncoder.h"

#include <QString>
#include <memory>

// FFV1, Ut Video and H.264 come from libavcodec, which pulls in dozens of
// libraries that no other capture needs. So they live in a module of their
// own, zemrak-libav-encoders.so (see ModuleLoader.h), loaded the first time
// one of them is wanted.
ErrorOr<std::unique_ptr<FrameEncoder>> createLibavEncoder(const EncoderSettings &settings);

// The module's one entry, zemrak_create_libav_encoder: an encoder the
// caller owns, or null and the reason in *error.
using CreateLibavEncoder = FrameEncoder *(*)(const EncoderSettings &settings, QString *error);
