#pragma once

#include <memory>

// The owner of an FFmpeg picture, for headers that pass pictures around
// without looking into them: only the files that call FFmpeg include its
// headers (see FFmpeg.h).
struct AVFrame;

struct AVFrameDeleter {
    void operator()(AVFrame *frame) const;
};
using AVFramePtr = std::unique_ptr<AVFrame, AVFrameDeleter>;
