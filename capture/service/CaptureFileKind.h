#pragma once

#include "capture/service/avi/CaptureFileWriter.h"
#include "capture/service/avi/RunMark.h"
#include "capture/service/encoding/EncoderSettings.h"

#include <memory>

// A capture's file is an AVI, or a fragmented MP4 when its name ends in .mp4
// (in any case): the name the user gave says which.
bool isMp4Name(const QString &path);

// Whether the file at path can hold the codec's frames, asked before
// anything is encoded or created: an MP4 holds H.264 and Motion JPEG only,
// the two that its players know. The reason in *error when not.
bool fileTakes(const QString &path, VideoCodec codec, QString *error);

// The encoder's settings for the file at path: an MP4 keeps the codec's
// stream headers in its moov box, so the encoder gives them apart.
EncoderSettings encoderSettingsFor(const QString &path, EncoderSettings settings);

// Creates the file as a new one with the run's mark in it (what stood at its
// name is kept, and where in *keptAs; see DurableFile::create), an AviWriter
// or an Mp4Writer by its name. An MP4 loads its muxer's module,
// zemrak-mp4.so, the first time.
std::unique_ptr<CaptureFileWriter> createFileWriter(const QString &path, const RunMark &mark,
                                                    const StreamFormat &format, int framesPerSecond, QString *error,
                                                    QString *keptAs = nullptr);
// Writes on in the file of an unfinished run, by its name an AviWriter or
// an Mp4Writer; refused, the file as it was, unless the file holds this mark
// and this stream (see AviWriter::carryOn and Mp4Writer::carryOn).
std::unique_ptr<CaptureFileWriter> carryOnFileWriter(const QString &path, const RunMark &mark,
                                                     const StreamFormat &format, int framesPerSecond, QString *error);
