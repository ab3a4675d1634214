#pragma once

// Owners for libavcodec's objects. Only the encoders' module and the tests
// use libavcodec; the program itself never loads it for anything else.

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <memory>

struct AVPacketDeleter {
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
using AVPacketPtr = std::unique_ptr<AVPacket, AVPacketDeleter>;

struct AVCodecContextDeleter {
    void operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
};
using AVCodecContextPtr = std::unique_ptr<AVCodecContext, AVCodecContextDeleter>;
