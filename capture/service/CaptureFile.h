#pragma once

#include "capture/service/avi/CaptureFileWriter.h"
#include "capture/service/avi/RunMark.h"
#include "capture/service/encoding/FrameEncoder.h"

#include <memory>

// One capture file being written: each frame encoded and appended to it. The
// frame size is fixed at open; frames of another size are scaled to it.
//
// The file is an AVI or an MP4 by its name (see CaptureFileKind.h). Frames
// reach the file's index at the writer's checkpoints (see CaptureFileWriter),
// and the owner takes the one that falls due between two frames. A frame the
// file could not take is lost, and the next one written is a key frame, so
// that none depends on a lost one. Everything here belongs to the thread that
// opened it, and every call may wait on the disk.
class CaptureFile {
public:
    using Clock = CaptureFileWriter::Clock;

    // Creates the file, an empty capture of the given size and rate with
    // the run's mark in it; what stood at its name is kept (see
    // DurableFile::create).
    static std::unique_ptr<CaptureFile> open(const QString &path, const EncoderSettings &settings, QString *error,
                                             const RunMark &mark = RunMark::fresh());
    // Writes on in the file of an unfinished run with this mark, of these
    // settings (see carryOnFileWriter); the first frame is a key frame.
    static std::unique_ptr<CaptureFile> carryOn(const QString &path, const RunMark &mark,
                                                const EncoderSettings &settings, QString *error);

    bool addFrame(const Frame &frame, QString *error);
    // The next frame depends on none before it, as after a gap in the picture.
    void forceKeyFrame() { m_encoder->forceKeyFrame(); }
    // When the next checkpoint is due, if anything waits for one.
    std::optional<Clock::time_point> checkpointDue() const { return m_writer->checkpointDue(); }
    bool checkpoint(QString *error);
    // Finishes the file so that players read it.
    bool close(QString *error);

    int frameCount() const { return m_writer->frameCount(); }
    const QString &path() const { return m_path; }
    // The mark the file holds, which tells its run's file from all others.
    const RunMark &mark() const { return m_mark; }

private:
    using WriterFactory = std::unique_ptr<CaptureFileWriter> (*)(const QString &path, const RunMark &mark,
                                                                 const StreamFormat &format, int framesPerSecond,
                                                                 QString *error);
    // The file's encoder, then its writer from writerFor.
    static std::unique_ptr<CaptureFile> make(const QString &path, const RunMark &mark, const EncoderSettings &settings,
                                             QString *error, WriterFactory writerFor);
    CaptureFile(QString path, const RunMark &mark, std::unique_ptr<FrameEncoder> encoder,
                std::unique_ptr<CaptureFileWriter> writer);
    bool write(const std::vector<EncodedFrame> &frames, QString *error);

    QString m_path;
    RunMark m_mark;
    std::unique_ptr<FrameEncoder> m_encoder;
    std::unique_ptr<CaptureFileWriter> m_writer;
    bool m_lostFrame = false; // the next frame written must be a key frame
};
