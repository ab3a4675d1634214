/*
 * Builds in memory the byte strings that an AVI file with one video stream is put together from;
 * no file is touched here. Bytes appends fields to a growing array, and its begin and end bracket
 * a chunk whose size is known only once its content is in. header() uses it to lay out the first
 * RIFF as far as its open movi list, and returns the offsets of the fields to be rewritten later
 * along with the bytes. The functions after it return small pieces, such as index entries, from
 * sizes and offsets the caller supplies.
 */
#include "capture/service/avi/AviLayout.h"

#include <algorithm>

namespace avi {

Bytes &Bytes::u8(std::uint8_t v)
{
    m_data.append(char(v));
    return *this;
}

// Wider values are split low half first, down to single bytes, so the order is the same on any
// host: 0x01020304 goes out as 04 03 02 01.
Bytes &Bytes::u16(std::uint16_t v) { return u8(std::uint8_t(v)).u8(std::uint8_t(v >> 8)); }
Bytes &Bytes::u32(std::uint32_t v) { return u16(std::uint16_t(v)).u16(std::uint16_t(v >> 16)); }
Bytes &Bytes::u64(std::uint64_t v) { return u32(std::uint32_t(v)).u32(std::uint32_t(v >> 32)); }
Bytes &Bytes::fcc(const char (&code)[5]) { return u32(fourCC(code[0], code[1], code[2], code[3])); }

Bytes &Bytes::raw(const QByteArray &bytes)
{
    m_data.append(bytes);
    return *this;
}

Bytes &Bytes::zeros(qsizetype count)
{
    m_data.append(count, '\0');
    return *this;
}

std::uint32_t Bytes::begin(const char (&code)[5])
{
    const std::uint32_t start = size();
    fcc(code).u32(0);
    return start;
}

std::uint32_t Bytes::beginList(const char (&type)[5])
{
    const std::uint32_t start = begin("LIST");
    fcc(type);
    return start;
}

// Chunks nest, so an inner one must be ended before the one around it. The size field leaves out
// the 8-byte header and the padding: 5 bytes of content give a field of 5 and a sixth, zero byte
// after them.
void Bytes::end(std::uint32_t start)
{
    const std::uint32_t length = size() - start - chunkHeaderBytes;
    if (length % 2)
        u8(0);
    // Qualified, because plain u32 here would name the member, which appends.
    const QByteArray field = avi::u32(length);
    std::copy(field.begin(), field.end(), m_data.begin() + start + 4);
}

Header header(const StreamFormat &format, int framesPerSecond, const RunMark &mark)
{
    const auto width = std::uint32_t(format.width);
    const auto height = std::uint32_t(format.height);
    Header h;
    Bytes b;
    b.fcc("RIFF").u32(0).fcc("AVI ");
    // The 12 bytes above put this list at hdrlAt; the two must change together.
    const std::uint32_t hdrl = b.beginList("hdrl");

    const std::uint32_t avih = b.begin("avih");
    // Microseconds per frame, 33333 at 30 frames a second; the lower bound of 1 keeps a rate of
    // zero from dividing by zero.
    b.u32(std::uint32_t(1000000 / std::max(framesPerSecond, 1)));
    // Each offset is taken just before its field is appended.
    h.avihMaxBytesPerSec = b.size();
    b.u32(0).u32(0); // max bytes per second, padding granularity
    h.avihFlags = b.size();
    b.u32(AVIF_ISINTERLEAVED | AVIF_TRUSTCKTYPE);
    h.avihTotalFrames = b.size();
    b.u32(0).u32(0).u32(1); // total frames, initial frames, streams
    h.avihBufferSize = b.size();
    b.u32(0).u32(width).u32(height).zeros(16);
    b.end(avih);

    const std::uint32_t strl = b.beginList("strl");
    const std::uint32_t strh = b.begin("strh");
    b.fcc("vids")
        .u32(format.compression ? format.compression : fourCC('D', 'I', 'B', ' '))
        .u32(0)  // flags
        .u16(0)  // priority
        .u16(0)  // language
        .u32(0)  // initial frames
        .u32(1)  // scale
        .u32(std::uint32_t(framesPerSecond)) // rate: frames per second = rate / scale
        .u32(0); // start
    h.strhLength = b.size();
    b.u32(0);
    h.strhBufferSize = b.size();
    b.u32(0)
        .u32(0xFFFFFFFF) // quality: the default
        .u32(0)          // sample size: frames vary
        .u16(0)
        .u16(0)
        .u16(std::uint16_t(width))
        .u16(std::uint16_t(height));
    b.end(strh);

    // Uncompressed rows are padded to four bytes, as a bitmap's are.
    const std::uint32_t rowBytes = (width * format.bitCount + 31) / 32 * 4;
    const std::uint32_t strf = b.begin("strf");
    b.u32(40 + std::uint32_t(format.extradata.size()))
        .u32(width)
        .u32(height) // positive: rows bottom-up, as uncompressed frames are stored
        .u16(1)
        .u16(format.bitCount)
        .u32(format.compression)
        .u32(format.compression == 0 ? rowBytes * height : width * height * 3)
        .zeros(16)
        .raw(format.extradata);
    b.end(strf);

    // Every field a checkpoint rewrites sits on a multiple of four, so that
    // none straddles two disk sectors.
    if (b.size() % 4)
        b.raw(alignment());
    // From a multiple of four, the count in use lands 12 bytes in and the table 32, both aligned
    // too. The 10-byte filler is enough because end() leaves sizes even, so they can only be off
    // by two.
    const std::uint32_t indx = b.begin("indx");
    b.u16(4).u8(0).u8(0); // longs per entry, frame index, an index of indexes
    h.superIndexInUse = b.size();
    b.u32(0).fcc("00dc").zeros(12);
    h.superIndexTable = b.size();
    b.zeros(qsizetype(16) * superIndexEntries);
    b.end(indx);
    b.end(strl);

    const std::uint32_t odml = b.beginList("odml");
    const std::uint32_t dmlh = b.begin("dmlh");
    h.dmlhTotalFrames = b.size();
    b.zeros(248);
    b.end(dmlh);
    b.end(odml);
    b.end(hdrl);
    // The size is written from the constant, so tagged() must give exactly that many bytes, and an
    // even number, as nothing pads them here.
    if (!mark.isNull())
        b.fcc("JUNK").u32(RunMark::taggedBytes).raw(mark.tagged());

    if (b.size() % 4)
        b.raw(alignment());
    h.movi = b.size();
    // Written without beginList because the list stays open: its size of 4 covers the type code
    // alone.
    b.fcc("LIST").u32(4).fcc("movi");
    h.bytes = b.data();
    return h;
}

QByteArray standardIndex(std::uint32_t capacity, std::uint64_t base)
{
    // The fixed part takes 32 bytes, so a capacity of 100 gives 832 bytes and a size field of 824.
    Bytes b;
    b.fcc("ix00")
        .u32(standardIndexBytes(capacity) - chunkHeaderBytes)
        .u16(2) // longs per entry
        .u8(0)  // frame index
        .u8(1)  // an index of chunks
        .u32(0) // entries in use
        .fcc("00dc")
        .u64(base)
        .u32(0)
        .zeros(qsizetype(8) * capacity);
    return b.data();
}

QByteArray standardIndexEntry(std::uint32_t offset, std::uint32_t size, bool keyFrame)
{
    // The top bit carries the flag, so a size must stay below 2^31: 1000 becomes 0x800003E8 for a
    // frame that is not a key frame.
    return Bytes().u32(offset).u32(keyFrame ? size : size | notKeyFrame).data();
}

QByteArray superIndexEntry(std::uint64_t chunkAt, std::uint32_t chunkBytes, std::uint32_t frames)
{
    return Bytes().u64(chunkAt).u32(chunkBytes).u32(frames).data();
}

QByteArray extensionHeader(std::uint32_t riffSize, std::uint32_t moviSize)
{
    return Bytes().fcc("RIFF").u32(riffSize).fcc("AVIX").fcc("LIST").u32(moviSize).fcc("movi").data();
}

QByteArray legacyIndexEntry(std::uint32_t offset, std::uint32_t size, bool keyFrame)
{
    // The flag is the reverse of the standard index's: here key frames are the ones marked.
    return Bytes().fcc("00dc").u32(keyFrame ? AVIIF_KEYFRAME : 0).u32(offset).u32(size).data();
}

QByteArray frameChunkHeader(std::uint32_t size) { return Bytes().fcc("00dc").u32(size).data(); }
QByteArray junkHeader(std::uint32_t size) { return Bytes().fcc("JUNK").u32(size).data(); }
QByteArray alignment() { return Bytes().fcc("JUNK").u32(2).u16(0).data(); }
QByteArray u32(std::uint32_t value) { return Bytes().u32(value).data(); }

} // namespace avi
