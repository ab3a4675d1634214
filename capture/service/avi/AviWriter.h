#pragma once

#include "capture/service/avi/AviLayout.h"
#include "capture/service/avi/CaptureFileWriter.h"
#include "capture/service/avi/DurableFile.h"
#include "capture/service/avi/RunMark.h"

#include <memory>
#include <vector>

// Writes one video stream into an AVI file (laid out as AviLayout.h shows)
// that players read at every moment, even after a kill or a power cut.
//
// Frames, their index entries (past the entries in use), a new ix00 chunk or
// a new RIFF all go where nothing on the disk points yet. The frames since
// the last checkpoint are hidden from every reader, even one that scans past
// the counts for chunks, since a power cut may leave any part of them
// unwritten: each frame's chunk is written as JUNK, which every reader skips,
// after a JUNK header of its own that will cover them all. A checkpoint makes
// them part of the file. It sizes that cover to reach the end and syncs it
// all; then, under the cover, it gives the frames' chunks their own code;
// then, in place and in this order, it shrinks the cover to nothing (which
// shows all the frames at once) with the RIFF size, then raises the movi
// size, the ix00 counts, the super index's counts of them, the number of ix00
// chunks the super index lists (when it changed) and the frame counts, each
// synced before the next: the disk may put the writes between two syncs
// there in any order. So whenever the program dies or the power goes, the
// file is whole up to its last checkpoint, and no reader finds a frame that
// is not whole, nor one without those before it. The frames after the last
// checkpoint are hidden: a kill loses them with a power cut.
//
// Checkpoints come as CaptureFileWriter says.
//
// A file whose run ended without close (a kill, a crash, a power cut) may be
// carried on by the run that wrote it: see carryOn.
//
// A frame whose write fails is not in the file, which stays as it was; the
// next frame tries again. Everything here belongs to the thread that created
// it.
class AviWriter final : public CaptureFileWriter {
public:
    // Creates the file as a new one, the run's mark in it (none for a null
    // one); what stood at its name is kept, and where in *keptAs (see
    // DurableFile::create).
    static std::unique_ptr<AviWriter> create(const QString &path, const RunMark &mark, const StreamFormat &format,
                                             int framesPerSecond, QString *error, QString *keptAs = nullptr);
    // Writes on in the file at path after its run ended unfinished, as the
    // run's writer would have. The file is opened and locked as
    // carryOn::open says, then read, and refused without a byte changed
    // unless it holds this mark, this stream (codec, size, rate, codec data)
    // and is whole up to its last checkpoint. Then the checkpoint a kill may
    // have cut short is completed and whatever follows it is cut off, each
    // step on the disk before the next, so that a kill at any moment leaves
    // the file whole up to its last checkpoint; and frames go on after the
    // frames already in it, counted by frameCount(), into the next RIFF
    // past 1 GiB, as in a new file. The first frame given should be a key
    // frame: the one before it may have been lost.
    static std::unique_ptr<AviWriter> carryOn(const QString &path, const RunMark &mark, const StreamFormat &format,
                                              int framesPerSecond, QString *error);
    // Finishes the file if close has not.
    ~AviWriter() override;

    // A frame is refused, as on a full disk, while it would leave less than
    // freeSpaceFloor free on the file system: a capture never fills the
    // disk the system needs.
    bool addFrame(const EncodedFrame &frame, QString *error) override;
    // The larger of 1 % of a file system and 256 MiB; a small one (a
    // stick, a card of a few GB) keeps at least 5 % of itself free instead.
    static std::uint64_t freeSpaceFloor(std::uint64_t fileSystemBytes);
    // What may still be stored on the file's file system above the floor,
    // if the file system says.
    static std::optional<std::uint64_t> roomAboveFloor(const DurableFile &file);
    // Whether so many more bytes leave the floor free; if not, says why. A
    // file system that cannot tell is trusted: the write says if it is full.
    static bool leavesFloor(const DurableFile &file, std::uint64_t bytes, QString *error);
    // Makes every frame written so far part of the file on the disk. If the
    // disk cannot hold on to the frames since the last checkpoint, they are
    // dropped.
    bool checkpoint(QString *error) override;
    // When the next checkpoint is due, if anything waits for one.
    std::optional<Clock::time_point> checkpointDue() const override;
    // Finishes the file: a last checkpoint and, in a file of one RIFF, the
    // legacy index for players that know no other.
    bool close(QString *error) override;

    // Frames in the file, whether a checkpoint took them in yet or not.
    int frameCount() const override { return int(m_now.frames); }
    // How long the file is, whether a checkpoint took it all in yet or not.
    std::uint64_t fileBytes() const override { return m_now.end; }
    // How much more may be stored before the file system's free space
    // reaches the floor, if the file system says.
    std::optional<std::uint64_t> roomLeft() const override { return roomAboveFloor(m_file); }
    const DurableFile &file() const override { return m_file; }

    // Adds a JUNK chunk of about so many bytes whose content is never
    // written, a hole on most file systems: lets tests reach the sizes of
    // long runs without writing them.
    bool addPadding(std::uint64_t bytes, QString *error);

private:
    // How far the file has got: enough to write every size and count, and
    // to go back to.
    struct Position {
        std::uint64_t end = 0;       // where the next chunk goes
        std::uint64_t riffAt = 0;    // the last RIFF, which always ends at end
        std::uint64_t moviEnd = 0;   // where its movi list ends
        bool riffFinished = false;   // it takes no more chunks
        std::size_t segments = 0;    // ix00 chunks in the file
        std::uint32_t segmentFrames = 0; // frames the last of them indexes
        std::uint32_t frames = 0;
        std::uint32_t firstRiffFrames = 0;
        std::uint32_t largestChunk = 0;
        bool operator==(const Position &) const = default;
    };
    // One ix00 chunk.
    struct Segment {
        std::uint64_t at;
        std::uint64_t base; // what its entries' offsets count from
        std::uint32_t capacity;
        std::uint32_t frames; // once a later segment has started
    };

    AviWriter(DurableFile file, int framesPerSecond);
    // Rebuilds where the file stands from what it holds (see carryOn); the
    // file unchanged.
    bool readBack(const QString &path, const RunMark &mark, const StreamFormat &format, QString *error);
    bool fits(std::uint64_t bytes, std::uint32_t frames, std::uint64_t extra = 0) const;
    bool makeRoom(std::uint64_t bytes, std::uint32_t frames, QString *error);
    bool startSegment(bool newRiff, QString *error);
    bool finishRiff(QString *error);
    bool writeHeaders(); // and syncs them
    void rollBack();
    bool fail(QString *error, int errorNumber);
    bool refused(); // after a frame is refused

    std::uint64_t moviAt(const Position &position) const;
    std::uint32_t segmentFrames(const Position &position, std::size_t segment) const;
    std::uint32_t nextCapacity() const;

    DurableFile m_file;
    int m_framesPerSecond;
    avi::Header m_fields; // where the fields are, its bytes dropped
    std::vector<Segment> m_segments;
    Position m_now;                   // what has been written
    Position m_durable;               // what the last fdatasync put on the disk
    bool m_headersCurrent = true;     // the sizes and counts on disk describe m_durable
    std::size_t m_headerSegments = 0; // the super index entries on disk
    std::uint32_t m_checkpointFrames = 0; // frames at the last checkpoint
    // The frames since the last checkpoint: the JUNK that covers them, and
    // their chunks, each written as JUNK.
    std::optional<std::uint64_t> m_coverAt;
    bool m_coverUnsure = false; // its size on the disk may not reach the end
    std::vector<std::uint64_t> m_hidden;
    std::optional<std::uint64_t> m_legacyIndexAt; // written as JUNK, not yet shown
    Clock::time_point m_lastCheckpoint;
};
