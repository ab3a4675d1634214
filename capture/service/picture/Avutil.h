#pragma once

// libavutil, opened by the program itself the first time a picture is made,
// rather than by the dynamic loader before main: with it come VA-API, VDPAU,
// OpenCL, libmfx and libdrm, ten shared objects that the window does not need
// to show itself. The first camera picture maps them, after the window is up.

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

// The functions the program calls.
struct Avutil {
    decltype(&av_frame_alloc) frameAlloc = nullptr;
    decltype(&av_frame_free) frameFree = nullptr;
    decltype(&av_frame_get_buffer) frameGetBuffer = nullptr;
    decltype(&av_malloc) malloc = nullptr;
    decltype(&av_free) free = nullptr;
    decltype(&av_image_copy) imageCopy = nullptr;
    decltype(&av_image_copy_plane) imageCopyPlane = nullptr;
    decltype(&av_image_fill_linesizes) imageFillLinesizes = nullptr;
    decltype(&av_image_fill_pointers) imageFillPointers = nullptr;
    decltype(&av_image_get_linesize) imageGetLinesize = nullptr;
    decltype(&av_opt_set_int) optSetInt = nullptr;
    decltype(&av_pix_fmt_count_planes) pixFmtCountPlanes = nullptr;
    decltype(&av_pix_fmt_desc_get) pixFmtDescGet = nullptr;
    decltype(&av_strerror) strerror = nullptr;
};

// The library, loaded by the first call from any thread (the others wait for
// it) and kept until the program ends, with FFmpeg's log at errors alone
// unless the program chose a level of its own: its notes would go to the
// terminal, and errors reach the user in boxes.
// Where it does not load the program cannot go on, as where the dynamic
// loader does not find a library: it says why on its standard error and ends.
const Avutil &avutil();
