#pragma once

#include "capture/service/avi/StreamFormat.h"

#include <QByteArray>
#include <QString>

// Lays one video stream out as a fragmented MP4, in memory: libavformat's
// mp4 muxer, which lives in a module of its own, zemrak-mp4.so (libavformat
// brings libavcodec with it; see ModuleLoader.h), loaded the first time an
// .mp4 capture starts. The bytes it makes go onto the disk through
// Mp4Writer, one after the other: each call appends to what take() gives
// next.
//
// The moov box says nothing of the frames; each fragment (a moof box and its
// mdat) holds the frames since the last, and its offsets count from its own
// moof, so that fragments may stand anywhere in the file.
class Mp4Muxer {
public:
    virtual ~Mp4Muxer() = default;

    // The bytes made since the last take: after creation, the file's start
    // (ftyp and moov).
    virtual QByteArray take() = 0;
    // Adds a frame to the fragment under way; each frame lasts one frame
    // period, the one after it follows it.
    virtual bool addFrame(const EncodedFrame &frame, QString *error) = 0;
    // Ends the fragment under way, if it holds a frame.
    virtual bool endFragment(QString *error) = 0;
    // Ends the last fragment; nothing may be added after.
    virtual bool finish(QString *error) = 0;
    // Makes the fragments follow so many frames in so many fragments that a
    // file already holds, as when a run is carried on: their times and
    // numbers go on from there. Before the first frame only.
    virtual void continueAfter(int frames, int fragments) = 0;
};

// The module's one entry, zemrak_create_mp4_muxer: null, with the reason in
// *error, for a codec other than H.264 (with its headers in the format's
// extradata) and Motion JPEG.
using CreateMp4Muxer = Mp4Muxer *(*)(const StreamFormat &format, int framesPerSecond, QString *error);
