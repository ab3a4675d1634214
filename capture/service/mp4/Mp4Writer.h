#pragma once

#include "capture/service/avi/AviWriter.h"
#include "capture/service/avi/CaptureFileWriter.h"
#include "capture/service/avi/DurableFile.h"
#include "capture/service/avi/RunMark.h"
#include "capture/service/mp4/Mp4Muxer.h"

#include <memory>

// Writes one video stream into a fragmented MP4 file that players read at
// every moment, even after a kill or a power cut: each checkpoint ends a
// fragment and puts it on the disk.
//
// The file is its start (ftyp, moov, the run's mark) and then, for each checkpoint, a
// region: an 8-byte free box, the fragment, and a free box that brings the
// region to a multiple of 4 bytes. A region is first written hidden, its
// leading free box reaching over all of it, and synced; only then does that
// box's size shrink to 8, which shows the fragment, and that is synced too.
// Players skip free boxes, so whatever a kill or a power cut leaves, a
// reader finds the fragments of the checkpoints before, whole, and then at
// most a box that reaches past the end. The size field is 4-aligned, so
// that its one write never spans two sectors.
//
// Checkpoints come as CaptureFileWriter says. A frame is refused, as on a
// full disk, while it would leave less than AviWriter::freeSpaceFloor free.
// A checkpoint whose writes fail (a full disk) keeps its fragment in memory,
// and frames are refused until the disk takes it, which each later frame and
// checkpoint tries again: none that was accepted is lost while the program
// runs. The frame that brought the checkpoint is in a fragment of its own,
// which is dropped: that frame is refused, so that it is never in the file
// while it was counted as not stored. Everything here belongs to the thread that created it.
class Mp4Writer final : public CaptureFileWriter {
public:
    // Creates the file as a new one, its start from the muxer, then the
    // run's mark in a free box of its own (none for a null mark); what stood
    // at its name is kept, and where in *keptAs (see DurableFile::create).
    static std::unique_ptr<Mp4Writer> create(const QString &path, const RunMark &mark, std::unique_ptr<Mp4Muxer> muxer,
                                             QString *error, QString *keptAs = nullptr);
    // Writes on in the file at path after its run ended unfinished, as
    // AviWriter::carryOn does: opened and locked as carryOn::open says,
    // refused without a byte changed unless it holds this mark and the
    // start this muxer makes (the same codec, size, rate and codec headers),
    // and its fragments are whole up to the last shown one; then the tail
    // after that is cut off and fragments go on after it, their times and
    // numbers following those in the file. The first frame given should be
    // a key frame.
    static std::unique_ptr<Mp4Writer> carryOn(const QString &path, const RunMark &mark,
                                              std::unique_ptr<Mp4Muxer> muxer, QString *error);
    // Finishes the file if close has not.
    ~Mp4Writer() override;

    bool addFrame(const EncodedFrame &frame, QString *error) override;
    bool checkpoint(QString *error) override;
    std::optional<Clock::time_point> checkpointDue() const override;
    bool close(QString *error) override;
    int frameCount() const override { return m_frames; }
    std::uint64_t fileBytes() const override { return m_end + std::uint64_t(m_unwritten.size()) + m_pendingBytes; }
    std::optional<std::uint64_t> roomLeft() const override { return AviWriter::roomAboveFloor(m_file); }
    const DurableFile &file() const override { return m_file; }

private:
    Mp4Writer(DurableFile file, std::unique_ptr<Mp4Muxer> muxer, std::uint64_t end);
    // Finds where the file's last shown fragment ends, and the frames and
    // fragments before; the file unchanged.
    bool readBack(const QString &path, const RunMark &mark, const QByteArray &start, QString *error);
    // Puts what the muxer made since the last region (and what the disk did
    // not take before) onto the disk as a region of its own, shown once it is
    // all there; then every frame so far is on the disk.
    bool writeRegion(QString *error);
    bool fail(QString *error, int errorNumber);

    DurableFile m_file;
    std::unique_ptr<Mp4Muxer> m_muxer;
    std::uint64_t m_end;           // where the next region goes: the file as the last checkpoint left it
    std::uint64_t m_extent;        // how far the file may reach, past m_end after a failed truncation
    QByteArray m_unwritten;        // whole fragments the disk has not taken yet
    std::uint64_t m_pendingBytes = 0; // frame bytes since the last checkpoint
    int m_frames = 0;
    int m_durableFrames = 0;       // frames at the last checkpoint
    bool m_finished = false;
    Clock::time_point m_lastCheckpoint;
};
