#pragma once

#include "capture/service/avi/AviWriter.h"
#include "capture/service/encoding/FrameEncoder.h"

#include <QTimer>
#include <memory>

// One single-frame capture: the capture file held open from open to close,
// each frame asked for encoded and appended to it. The frame size is fixed at
// open; frames of another size are scaled to it.
//
// Frames reach the file's index at the writer's checkpoints; a timer takes
// the one that falls due between two frames. A frame the file could not take
// is lost, and the next one written is a key frame, so that none depends on
// a lost one. Everything here belongs to the thread that opened it.
class SingleFrameCapture {
public:
    // Replaces the file with an empty capture of the given size and rate.
    static std::unique_ptr<SingleFrameCapture> open(const QString &path, const EncoderSettings &settings,
                                                    QString *error);

    bool addFrame(const Frame &frame, QString *error);
    // Makes the next frame added a key frame, one that depends on no other,
    // as the first after a gap in the camera's pictures should be.
    void forceKeyFrame();
    // Finishes the file so that players read it.
    bool close(QString *error);

    int frameCount() const { return m_writer->frameCount(); }
    const QString &path() const { return m_path; }

private:
    SingleFrameCapture(QString path, std::unique_ptr<FrameEncoder> encoder, std::unique_ptr<AviWriter> writer);
    bool write(const std::vector<EncodedFrame> &frames, QString *error);
    void scheduleCheckpoint();
    void checkpoint();

    QString m_path;
    std::unique_ptr<FrameEncoder> m_encoder;
    std::unique_ptr<AviWriter> m_writer;
    QTimer m_checkpointTimer;
    bool m_lostFrame = false; // the next frame written must be a key frame
};
