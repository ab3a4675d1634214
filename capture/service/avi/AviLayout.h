#pragma once

#include "capture/service/avi/RunMark.h"
#include "capture/service/avi/StreamFormat.h"

#include <QByteArray>
#include <cstdint>

// The bytes of our AVI files. One video stream, indexed the OpenDML way so
// that the index can grow in place while the file grows:
//
//   RIFF 'AVI '                       the first RIFF, at most 1 GiB
//     LIST 'hdrl'  avih, LIST 'strl' (strh, strf, indx), LIST 'odml' (dmlh)
//     JUNK                            the run's mark (see RunMark.h), if any
//     LIST 'movi'  ix00, 00dc, 00dc, ..., ix00, 00dc, ...
//     idx1                            written when this RIFF is finished
//   RIFF 'AVIX'                       each further RIFF, at most 1 GiB
//     LIST 'movi'  ix00, 00dc, ...
//
// Each ix00 chunk is a standard index with room for a fixed number of
// entries, written before the frames it indexes; the indx super index in the
// header lists the ix00 chunks. So adding frames to the index never moves
// anything: it fills in entries and raises counts in place.
namespace avi {

// RIFF stores little-endian fields. Chunks are padded to an even length.
class Bytes {
public:
    Bytes &u8(std::uint8_t v);
    Bytes &u16(std::uint16_t v);
    Bytes &u32(std::uint32_t v);
    Bytes &u64(std::uint64_t v);
    Bytes &fcc(const char (&code)[5]);
    Bytes &raw(const QByteArray &bytes);
    Bytes &zeros(qsizetype count);
    // Starts a chunk or list whose size end() fills in; returns where it starts.
    std::uint32_t begin(const char (&code)[5]);
    std::uint32_t beginList(const char (&type)[5]);
    void end(std::uint32_t start);

    const QByteArray &data() const { return m_data; }
    std::uint32_t size() const { return std::uint32_t(m_data.size()); }

private:
    QByteArray m_data;
};

constexpr std::uint32_t AVIF_HASINDEX = 0x10;
constexpr std::uint32_t AVIF_ISINTERLEAVED = 0x100;
constexpr std::uint32_t AVIF_TRUSTCKTYPE = 0x800;
constexpr std::uint32_t AVIIF_KEYFRAME = 0x10;
// In a standard index entry's size: the frame is not a key frame.
constexpr std::uint32_t notKeyFrame = 0x80000000u;

// No RIFF, header and index included, grows past this.
constexpr std::uint64_t largestRiff = std::uint64_t(1) << 30;
// The super index's room: each entry lists one ix00 chunk.
constexpr std::uint32_t superIndexEntries = 4096;

constexpr std::uint32_t chunkHeaderBytes = 8;
constexpr std::uint32_t listHeaderBytes = 12;
// An empty JUNK chunk of two bytes, which moves what follows it to a
// multiple of four.
constexpr std::uint32_t alignmentBytes = 10;

// Where the fields live that checkpoints rewrite, from the start of the file.
struct Header {
    QByteArray bytes; // from the file's start to the movi list's content
    std::uint32_t avihFlags = 0;
    std::uint32_t avihMaxBytesPerSec = 0;
    std::uint32_t avihTotalFrames = 0;
    std::uint32_t avihBufferSize = 0;
    std::uint32_t strhLength = 0;
    std::uint32_t strhBufferSize = 0;
    std::uint32_t superIndexInUse = 0;
    std::uint32_t superIndexTable = 0; // the first super index entry
    std::uint32_t dmlhTotalFrames = 0;
    std::uint32_t movi = 0;            // the movi LIST of the first RIFF
};

// The first RIFF's header, up to and with the movi list header, its movi
// list starting on a multiple of four. All counts and sizes are zero. The
// run's mark follows the hdrl list, in a JUNK chunk of its own, unless it is
// null.
Header header(const StreamFormat &format, int framesPerSecond, const RunMark &mark = {});
constexpr std::uint32_t hdrlAt = 12; // the hdrl list, from the file's start

// An ix00 chunk with room for so many entries and none in use. Entries give
// a frame's data position as an offset from base.
QByteArray standardIndex(std::uint32_t capacity, std::uint64_t base);
constexpr std::uint32_t standardIndexBytes(std::uint32_t capacity) { return 32 + 8 * capacity; }
constexpr std::uint32_t standardIndexInUse = 12; // from the chunk's start
constexpr std::uint32_t standardIndexTable = 32;

// A standard index entry, and one super index entry.
QByteArray standardIndexEntry(std::uint32_t offset, std::uint32_t size, bool keyFrame);
QByteArray superIndexEntry(std::uint64_t chunkAt, std::uint32_t chunkBytes, std::uint32_t frames);

// The start of a further RIFF: 'RIFF' size 'AVIX' 'LIST' size 'movi'.
QByteArray extensionHeader(std::uint32_t riffSize, std::uint32_t moviSize);
constexpr std::uint32_t extensionHeaderBytes = 24;
constexpr std::uint32_t extensionMovi = 12; // the movi LIST, from the RIFF's start

// An entry of the legacy index at the end of the first RIFF: the chunk's
// offset from the movi list's type code. The writer gives the index its
// header itself, as a JUNK chunk first (see AviWriter).
QByteArray legacyIndexEntry(std::uint32_t offset, std::uint32_t size, bool keyFrame);
constexpr std::uint32_t legacyIndexEntryBytes = 16;

QByteArray frameChunkHeader(std::uint32_t size);
QByteArray junkHeader(std::uint32_t size);
QByteArray alignment(); // a JUNK chunk of alignmentBytes
QByteArray u32(std::uint32_t value);

} // namespace avi
