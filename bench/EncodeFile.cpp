// zemrak-encode-file RAW WIDTH HEIGHT QUALITY OUT.avi [yuyv]
//
// Encodes raw 24-bit RGB frames (or, with yuyv, a camera's YUYV frames in
// its limited range), one after another in RAW, into a Motion JPEG
// capture file as the capture's writer does (CaptureFile, its checkpoints
// when due), so that the report can time it as a whole process beside the
// ffmpeg command line doing the same.

#include "capture/service/picture/FFmpeg.h"
#include "capture/service/CaptureFile.h"

#include <QFile>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/log.h>
}

int main(int argc, char **argv)
{
    const bool yuyv = argc == 7 && std::strcmp(argv[6], "yuyv") == 0;
    if (argc != 6 && !yuyv) {
        std::fprintf(stderr, "usage: zemrak-encode-file RAW WIDTH HEIGHT QUALITY OUT.avi [yuyv]\n");
        return 2;
    }
    av_log_set_level(AV_LOG_ERROR);
    const int width = std::atoi(argv[2]);
    const int height = std::atoi(argv[3]);
    const int quality = std::atoi(argv[4]);
    QFile raw(QFile::decodeName(argv[1]));
    if (width <= 0 || height <= 0 || !raw.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "zemrak-encode-file: cannot read %s at %dx%d\n", argv[1], width, height);
        return 1;
    }
    QString error;
    const std::unique_ptr<CaptureFile> file =
        CaptureFile::open(QFile::decodeName(argv[5]), {VideoCodec::MotionJpeg, width, height, 15, quality}, &error);
    if (!file) {
        std::fprintf(stderr, "zemrak-encode-file: %s\n", qPrintable(error));
        return 1;
    }
    // One buffer for every frame, as a decoder's pool gives: the encoder is
    // done with a frame when addFrame returns.
    AVFramePtr picture = allocatePicture(width, height, yuyv ? AV_PIX_FMT_YUYV422 : AV_PIX_FMT_RGB24);
    if (!picture)
        return 1;
    if (yuyv)
        picture->color_range = AVCOL_RANGE_MPEG;
    const qint64 rowBytes = qint64(width) * (yuyv ? 2 : 3);
    qint64 timeMs = 1'700'000'000'000;
    for (;;) {
        if (av_frame_make_writable(picture.get()) < 0)
            return 1;
        bool whole = true;
        for (int y = 0; y < height && whole; ++y)
            whole = raw.read(reinterpret_cast<char *>(picture->data[0] + qsizetype(y) * picture->linesize[0]),
                             rowBytes) == rowBytes;
        if (!whole)
            break;
        if (!file->addFrame(Frame(AVFramePtr(av_frame_clone(picture.get())), timeMs += 66), &error)) {
            std::fprintf(stderr, "zemrak-encode-file: %s\n", qPrintable(error));
            return 1;
        }
        if (const auto due = file->checkpointDue(); due && *due <= CaptureFile::Clock::now())
            file->checkpoint(nullptr);
    }
    if (!file->close(&error)) {
        std::fprintf(stderr, "zemrak-encode-file: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
