#include "capture/service/avi/AviWriter.h"

#include "base/ErrnoText.h"
#include "base/Failure.h"
#include "capture/service/avi/CarryOnFile.h"

#include <QFileInfo>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// The first segment's index holds a few minutes of a time lapse, so that a
// short capture stays small; each later one twice the last, up to a size
// that keeps each checkpoint's writes small.
constexpr std::uint32_t firstSegmentCapacity = 1024;
constexpr std::uint32_t largestSegmentCapacity = 65536;

std::uint64_t chunkBytes(std::uint64_t size) { return avi::chunkHeaderBytes + size + size % 2; }

void put(QByteArray &bytes, std::uint32_t at, const QByteArray &field)
{
    std::copy(field.begin(), field.end(), bytes.begin() + at);
}

} // namespace

std::unique_ptr<AviWriter> AviWriter::create(const QString &path, const RunMark &mark, const StreamFormat &format,
                                             int framesPerSecond, QString *error, QString *keptAs)
{
    // An empty file, already whole: its header and the first segment's index.
    avi::Header header = avi::header(format, framesPerSecond, mark);
    const std::uint32_t firstSegment = header.movi + avi::listHeaderBytes;
    const std::uint64_t base = header.movi + avi::chunkHeaderBytes;
    QByteArray contents = header.bytes + avi::standardIndex(firstSegmentCapacity, base);
    const auto size = std::uint32_t(contents.size());
    put(contents, 4, avi::u32(size - avi::chunkHeaderBytes));
    put(contents, header.movi + 4, avi::u32(size - header.movi - avi::chunkHeaderBytes));
    put(contents, header.superIndexInUse, avi::u32(1));
    put(contents, header.superIndexTable,
        avi::superIndexEntry(firstSegment, avi::standardIndexBytes(firstSegmentCapacity), 0));

    int createError = 0;
    DurableFile file = DurableFile::create(path, contents, &createError, keptAs);
    if (!file.isOpen()) {
        if (error)
            *error = createError == EBUSY ? QStringLiteral("another program is writing it") : errnoText(createError);
        return nullptr;
    }
    std::unique_ptr<AviWriter> writer(new AviWriter(std::move(file), framesPerSecond));
    header.bytes.clear();
    writer->m_fields = header;
    writer->m_segments.push_back({firstSegment, base, firstSegmentCapacity, 0});
    Position &now = writer->m_now;
    now.end = now.moviEnd = size;
    now.segments = 1;
    writer->m_durable = now;
    writer->m_headerSegments = 1;
    return writer;
}

std::unique_ptr<AviWriter> AviWriter::carryOn(const QString &path, const RunMark &mark, const StreamFormat &format,
                                              int framesPerSecond, QString *error)
{
    DurableFile file = carryOn::open(path, mark, error);
    if (!file.isOpen())
        return nullptr;
    std::unique_ptr<AviWriter> writer(new AviWriter(std::move(file), framesPerSecond));
    if (!writer->readBack(path, mark, format, error)) {
        // Closed as it stands: the destructor would finish it.
        writer->m_file.close();
        return nullptr;
    }
    // The checkpoint the kill may have cut short, completed over the fields
    // that it had not raised yet; then the torn tail goes.
    if (!writer->writeHeaders() || !writer->m_file.truncate(writer->m_now.end) || !writer->m_file.sync()) {
        ::fail(error, QStringLiteral("cannot write on %1: %2").arg(QFileInfo(path).fileName(), errnoText(errno)));
        writer->m_file.close();
        return nullptr;
    }
    writer->m_headersCurrent = true;
    writer->m_headerSegments = writer->m_durable.segments;
    return writer;
}

namespace {

// The bytes of a file's header that checkpoints leave as they were.
QByteArray fixedPart(QByteArray bytes, const avi::Header &h)
{
    const auto clear = [&bytes](std::uint64_t at, std::uint64_t size) {
        if (at + size <= std::uint64_t(bytes.size()))
            std::fill(bytes.begin() + qsizetype(at), bytes.begin() + qsizetype(at + size), '\0');
    };
    for (const std::uint32_t field : {4u, h.avihFlags, h.avihMaxBytesPerSec, h.avihTotalFrames, h.avihBufferSize,
                                      h.strhLength, h.strhBufferSize, h.superIndexInUse, h.dmlhTotalFrames,
                                      h.movi + 4})
        clear(field, 4);
    clear(h.superIndexTable, 16 * std::uint64_t(avi::superIndexEntries));
    return bytes;
}

// Fields of bytes read from the file; 0 past their end, where the read failed.
std::uint32_t u32At(const QByteArray &bytes, qsizetype at)
{
    return at + 4 <= bytes.size() ? qFromLittleEndian<quint32>(bytes.constData() + at) : 0;
}

std::uint64_t u64At(const QByteArray &bytes, qsizetype at)
{
    return at + 8 <= bytes.size() ? qFromLittleEndian<quint64>(bytes.constData() + at) : 0;
}

} // namespace

bool AviWriter::readBack(const QString &path, const RunMark &mark, const StreamFormat &format, QString *error)
{
    std::uint64_t fileSize = 0;
    if (!m_file.length(&fileSize))
        return ::fail(error, carryOn::unreadable(path, errno));
    carryOn::Pieces read{m_file, fileSize};
    bool &readable = read.readable;

    // Whose it is: the mark in the first RIFF, between its lists.
    const QByteArray start = read(0, 12);
    if (!readable || !start.startsWith("RIFF") || start.mid(8) != "AVI ")
        return ::fail(error, carryOn::notOurs(path));
    std::optional<RunMark> found;
    std::uint64_t at = avi::hdrlAt;
    for (int chunks = 0; !found && chunks < 16; ++chunks) {
        const QByteArray chunk = read(at, avi::listHeaderBytes);
        if (!readable || chunk.mid(8) == "movi")
            break;
        const std::uint32_t size = u32At(chunk, 4);
        if (chunk.startsWith("JUNK") && size == RunMark::taggedBytes)
            found = RunMark::fromTagged(read(at + avi::chunkHeaderBytes, size));
        at += chunkBytes(size);
    }
    if (!found)
        return ::fail(error, carryOn::notOurs(path));
    if (!(*found == mark))
        return ::fail(error, carryOn::otherRun(path));

    // Its stream: the header this writer makes for it, but for the counts.
    avi::Header expected = avi::header(format, m_framesPerSecond, mark);
    const QByteArray header = read(0, std::uint64_t(expected.bytes.size()));
    if (!readable || fixedPart(header, expected) != fixedPart(expected.bytes, expected))
        return ::fail(error, carryOn::otherFormat(path));
    expected.bytes.clear();
    m_fields = expected;
    const std::uint64_t firstBase = m_fields.movi + avi::chunkHeaderBytes;

    // The segments the super index lists: all but the last are complete, as a
    // segment starts only once a checkpoint is.
    const auto damaged = [&] { return ::fail(error, carryOn::damaged(path)); };
    const std::uint32_t listed = u32At(header, m_fields.superIndexInUse);
    if (listed == 0 || listed > avi::superIndexEntries)
        return damaged();
    const QByteArray superIndex = header.mid(m_fields.superIndexTable, 16 * qsizetype(listed));
    std::vector<std::uint32_t> inUse; // as each segment's ix00 says
    const auto readSegment = [&](std::uint64_t segmentAt, std::optional<std::uint32_t> listedBytes) {
        const QByteArray index = read(segmentAt, avi::standardIndexTable);
        const std::uint32_t bytes = u32At(index, 4) + avi::chunkHeaderBytes;
        if (!readable || !index.startsWith("ix00") || u32At(index, 8) != 0x01000002u || index.mid(16, 4) != "00dc" ||
            bytes < avi::standardIndexBytes(1) || (bytes - avi::standardIndexTable) % 8 ||
            (listedBytes && bytes != *listedBytes))
            return false;
        const std::uint32_t capacity = (bytes - avi::standardIndexTable) / 8;
        if (u32At(index, avi::standardIndexInUse) > capacity)
            return false;
        m_segments.push_back({segmentAt, u64At(index, 20), capacity, 0});
        inUse.push_back(u32At(index, avi::standardIndexInUse));
        return true;
    };
    for (std::uint32_t i = 0; i < listed; ++i) {
        if (!readSegment(u64At(superIndex, 16 * i), u32At(superIndex, 16 * i + 8)) ||
            u32At(superIndex, 16 * i + 12) > inUse.back() ||
            (i + 1 < listed && u32At(superIndex, 16 * i + 12) != inUse.back()))
            return damaged();
        m_segments.back().frames = inUse.back();
    }

    // Each frame a complete segment lists is there, whole.
    Position p;
    const auto takeFrame = [&](const Segment &segment, const QByteArray &entries, std::uint32_t n,
                               std::optional<std::uint64_t> chunkAt) {
        const std::uint64_t dataAt = segment.base + u32At(entries, 8 * qsizetype(n));
        const std::uint32_t size = u32At(entries, 8 * qsizetype(n) + 4) & ~avi::notKeyFrame;
        if (dataAt < avi::chunkHeaderBytes || (chunkAt && dataAt != *chunkAt + avi::chunkHeaderBytes))
            return false;
        const QByteArray chunk = read(dataAt - avi::chunkHeaderBytes, avi::chunkHeaderBytes);
        if (!readable || !chunk.startsWith("00dc") || u32At(chunk, 4) != size || dataAt + size > fileSize)
            return false;
        ++p.frames;
        if (segment.base == firstBase)
            ++p.firstRiffFrames;
        p.largestChunk = std::max(p.largestChunk, size);
        return true;
    };
    for (std::size_t i = 0; i + 1 < m_segments.size(); ++i) {
        const QByteArray entries = read(m_segments[i].at + avi::standardIndexTable, 8 * std::uint64_t(inUse[i]));
        for (std::uint32_t n = 0; n < inUse[i]; ++n)
            if (!takeFrame(m_segments[i], entries, n, std::nullopt))
                return damaged();
    }

    // The last RIFF, from the last listed segment on, as a reader that scans
    // it finds it: each frame whole and indexed where the index will count
    // it, and perhaps a segment or a RIFF that the super index does not list
    // yet. A RIFF's size grows over frames only once they are on the disk.
    std::uint64_t riffAt = m_segments.back().base == firstBase
                               ? 0
                               : m_segments.back().base - avi::extensionMovi - avi::chunkHeaderBytes;
    for (;;) {
        const QByteArray riff = read(riffAt, avi::listHeaderBytes);
        const std::uint64_t riffEnd = riffAt + avi::chunkHeaderBytes + u32At(riff, 4);
        if (!readable || !riff.startsWith("RIFF") || riff.mid(8) != (riffAt == 0 ? "AVI " : "AVIX") ||
            riffEnd > fileSize)
            return damaged();
        p.riffAt = riffAt;
        p.riffFinished = false;
        p.moviEnd = p.end = riffEnd;
        const Segment &segment = m_segments.back();
        QByteArray entries = read(segment.at + avi::standardIndexTable, 8 * std::uint64_t(segment.capacity));
        std::uint32_t frames = 0;
        for (at = segment.at + avi::standardIndexBytes(segment.capacity); readable && at < riffEnd;) {
            const QByteArray chunk = read(at, avi::chunkHeaderBytes);
            const std::uint64_t next = at + chunkBytes(u32At(chunk, 4));
            if (!readable || next > riffEnd || p.riffFinished)
                return damaged();
            if (chunk.startsWith("00dc")) {
                if (frames == m_segments.back().capacity || !takeFrame(m_segments.back(), entries, frames, at))
                    return damaged();
                ++frames;
            } else if (chunk.startsWith("ix00")) {
                if (frames < inUse.back())
                    return damaged();
                m_segments.back().frames = frames;
                if (!readSegment(at, std::nullopt) || m_segments.back().base != m_segments[m_segments.size() - 2].base)
                    return damaged();
                entries = read(at + avi::standardIndexTable, 8 * std::uint64_t(m_segments.back().capacity));
                frames = 0;
            } else if (chunk.startsWith("idx1") && riffAt == 0) {
                p.riffFinished = true;
                p.moviEnd = at;
            } else if (!chunk.startsWith("JUNK")) {
                return damaged();
            }
            at = next;
        }
        if (!readable || frames < inUse.back())
            return damaged();
        m_segments.back().frames = frames;
        // A further RIFF shows by its code, written once all of its start is
        // on the disk.
        const QByteArray further = read(riffEnd, avi::extensionHeaderBytes);
        if (!readable || !further.startsWith("RIFF") || further.mid(8, 4) != "AVIX") {
            readable = true;
            break;
        }
        if (!readSegment(riffEnd + avi::extensionHeaderBytes, std::nullopt) ||
            m_segments.back().base != riffEnd + avi::extensionMovi + avi::chunkHeaderBytes)
            return damaged();
        riffAt = riffEnd;
    }
    p.segments = m_segments.size();
    p.segmentFrames = m_segments.back().frames;
    m_now = m_durable = p;
    m_checkpointFrames = p.frames;
    // Every segment's counts and the super index are written again.
    m_headersCurrent = false;
    m_headerSegments = 0;
    return true;
}

AviWriter::AviWriter(DurableFile file, int framesPerSecond)
    : m_file(std::move(file)), m_framesPerSecond(framesPerSecond), m_lastCheckpoint(Clock::now())
{
}

AviWriter::~AviWriter()
{
    if (m_file.isOpen())
        close(nullptr);
}

bool AviWriter::fail(QString *error, int errorNumber)
{
    if (error)
        *error = errnoText(errorNumber);
    return false;
}

bool AviWriter::addFrame(const EncodedFrame &frame, QString *error)
{
    if (!m_file.isOpen())
        return fail(error, EBADF);
    const auto size = std::uint32_t(frame.data.size());
    // What a new index segment or RIFF may take besides the frame.
    constexpr std::uint64_t headroom = 1 << 20;
    // Room for the JUNK that may cover it, on a multiple of four.
    constexpr std::uint64_t cover = avi::alignmentBytes + avi::chunkHeaderBytes;
    if (!leavesFloor(m_file, chunkBytes(size) + cover + headroom, error) ||
        !makeRoom(chunkBytes(size) + cover, 1, error))
        return refused();

    const Segment &segment = m_segments.back();
    const std::uint64_t start = m_now.end;
    // The first frame since the last checkpoint opens the JUNK that will
    // cover them all, empty for now; its size field sits on a multiple of
    // four, so that it never falls across two sectors.
    QByteArray head;
    if (!m_coverAt) {
        if (start % 4)
            head = avi::alignment();
        head += avi::junkHeader(0);
    }
    const std::uint64_t at = start + std::uint64_t(head.size());
    const std::uint64_t entryAt = segment.at + avi::standardIndexTable + 8 * std::uint64_t(m_now.segmentFrames);
    // The chunk is JUNK too until a checkpoint has it on the disk; the entry
    // goes past the entries in use, where no reader looks yet.
    const bool written =
        (head.isEmpty() || m_file.write(start, head)) && m_file.write(at, avi::junkHeader(size)) &&
        m_file.write(at + avi::chunkHeaderBytes, frame.data) &&
        (size % 2 == 0 || m_file.write(at + avi::chunkHeaderBytes + size, "", 1)) &&
        m_file.write(entryAt, avi::standardIndexEntry(std::uint32_t(at + avi::chunkHeaderBytes - segment.base),
                                                      size, frame.keyFrame));
    if (!written) {
        const int writeError = errno;
        // Drops whatever part of the chunk reached the file. Should that fail
        // too, the next chunk overwrites it.
        m_file.truncate(start);
        fail(error, writeError);
        return refused();
    }
    if (!m_coverAt)
        m_coverAt = at - avi::chunkHeaderBytes;
    m_hidden.push_back(at);
    m_now.end = m_now.moviEnd = at + chunkBytes(size);
    ++m_now.segmentFrames;
    ++m_now.frames;
    if (m_now.riffAt == 0)
        ++m_now.firstRiffFrames;
    m_now.largestChunk = std::max(m_now.largestChunk, size);

    // The first frame at once, so that a capture killed in its first second
    // has it in the index too: some players read nothing but the index.
    const std::optional<Clock::time_point> due = checkpointDue();
    if (m_now.frames == 1 || m_now.frames - m_checkpointFrames >= checkpointFrames || (due && Clock::now() >= *due))
        return checkpoint(error);
    return true;
}

bool AviWriter::refused()
{
    // The disk may stay full for long: the frames before this one are taken
    // in now, so that readers see them.
    checkpoint(nullptr);
    return false;
}

std::uint64_t AviWriter::freeSpaceFloor(std::uint64_t fileSystemBytes)
{
    constexpr std::uint64_t floor = std::uint64_t(256) << 20;
    return std::max(fileSystemBytes / 100, std::min(floor, fileSystemBytes / 20));
}

std::optional<std::uint64_t> AviWriter::roomAboveFloor(const DurableFile &file)
{
    std::uint64_t available = 0, total = 0;
    if (!file.space(&available, &total))
        return std::nullopt;
    const std::uint64_t floor = freeSpaceFloor(total);
    return available > floor ? available - floor : 0;
}

bool AviWriter::leavesFloor(const DurableFile &file, std::uint64_t bytes, QString *error)
{
    std::uint64_t available = 0, total = 0;
    if (!file.space(&available, &total))
        return true;
    const std::uint64_t floor = freeSpaceFloor(total);
    if (available >= floor + bytes)
        return true;
    if (error)
        *error = QStringLiteral("its disk would have less than %1 MiB free, which the system keeps for itself")
                     .arg(floor >> 20);
    return false;
}

bool AviWriter::addPadding(std::uint64_t bytes, QString *error)
{
    if (!m_file.isOpen())
        return fail(error, EBADF);
    bytes += bytes % 2;
    if (!makeRoom(avi::chunkHeaderBytes + bytes, 0, error))
        return false;
    const std::uint64_t at = m_now.end;
    const std::uint64_t end = at + avi::chunkHeaderBytes + bytes;
    if (!m_file.write(at, avi::junkHeader(std::uint32_t(bytes))) || !m_file.truncate(end)) {
        const int writeError = errno;
        m_file.truncate(at);
        return fail(error, writeError);
    }
    m_now.end = m_now.moviEnd = end;
    return true;
}

std::optional<AviWriter::Clock::time_point> AviWriter::checkpointDue() const
{
    if (m_now == m_durable && m_headersCurrent)
        return std::nullopt;
    return m_lastCheckpoint + checkpointInterval;
}

bool AviWriter::checkpoint(QString *error)
{
    if (!m_file.isOpen())
        return fail(error, EBADF);
    if (!(m_now == m_durable)) {
        // Whatever the headers are about to point at reaches the disk first,
        // with the JUNK that covers the frames reaching to its end. If it
        // cannot, nothing may ever point at it.
        if ((m_coverAt && !m_file.write(*m_coverAt + 4, avi::u32(std::uint32_t(m_now.end - *m_coverAt -
                                                                               avi::chunkHeaderBytes)))) ||
            !m_file.sync()) {
            const int syncError = errno;
            rollBack();
            return fail(error, syncError);
        }
        m_durable = m_now;
        m_headersCurrent = false;
    }
    if (!m_headersCurrent) {
        if (!writeHeaders())
            return fail(error, errno);
        m_headersCurrent = true;
        m_headerSegments = m_durable.segments;
    }
    m_checkpointFrames = m_durable.frames;
    m_lastCheckpoint = Clock::now();
    return true;
}

bool AviWriter::writeHeaders()
{
    const Position &p = m_durable;
    const auto write32 = [this](std::uint64_t at, std::uint64_t value) {
        return m_file.write(at, avi::u32(std::uint32_t(value)));
    };
    // Each step is on the disk before the next begins, so that neither a kill
    // nor a power cut can leave a list reaching past the RIFF that holds it,
    // an index entry outside the movi lists, a super index entry in use
    // before it is written or counting more than its ix00 holds, or a frame
    // count above the index. A power cut keeps no order among the writes of
    // one step: each holds only fields that are safe in any mix.
    const auto step = [this](bool written) { return written && m_file.sync(); };
    // Under the JUNK that covers them, the frames' chunks get their own
    // code; then that JUNK shrinks to nothing, which shows them all at once,
    // as the RIFF grows to take them in: either may reach the disk first.
    if (m_coverAt) {
        if (m_coverUnsure &&
            !step(write32(*m_coverAt + 4, p.end - *m_coverAt - avi::chunkHeaderBytes)))
            return false;
        m_coverUnsure = false;
        bool coded = true;
        for (const std::uint64_t at : m_hidden)
            coded = coded && m_file.write(at, "00dc", 4);
        if (!step(coded))
            return false;
    }
    const std::uint64_t movi = moviAt(p);
    if (!step(write32(p.riffAt + 4, p.end - p.riffAt - avi::chunkHeaderBytes) &&
              (!m_coverAt || write32(*m_coverAt + 4, 0)) &&
              (!m_legacyIndexAt || m_file.write(*m_legacyIndexAt, "idx1", 4))))
        return false;
    m_coverAt.reset();
    m_legacyIndexAt.reset();
    m_hidden.clear();
    if (!step(write32(movi + 4, p.moviEnd - movi - avi::chunkHeaderBytes)))
        return false;
    // Only the last segment and those started since the last checkpoint can
    // have changed.
    const std::size_t first = std::max<std::size_t>(m_headerSegments, 1) - 1;
    const auto eachSegment = [&](const auto &write) {
        bool written = true;
        for (std::size_t i = first; written && i < p.segments; ++i)
            written = write(i, m_segments[i]);
        return written;
    };
    if (!step(eachSegment([&](std::size_t i, const Segment &segment) {
            return write32(segment.at + avi::standardIndexInUse, segmentFrames(p, i));
        })) ||
        !step(eachSegment([&](std::size_t i, const Segment &segment) {
            return m_file.write(m_fields.superIndexTable + 16 * std::uint64_t(i),
                                avi::superIndexEntry(segment.at, avi::standardIndexBytes(segment.capacity),
                                                     segmentFrames(p, i)));
        })))
        return false;
    // The frame counts below take in the new segments' frames, so the super
    // index lists them first.
    if (p.segments != m_headerSegments && !step(write32(m_fields.superIndexInUse, p.segments)))
        return false;
    const std::uint32_t bufferSize = p.largestChunk + avi::chunkHeaderBytes;
    const bool legacyIndex = p.riffAt != 0 || p.riffFinished;
    return step(write32(m_fields.strhLength, p.frames) &&
                write32(m_fields.dmlhTotalFrames, p.frames) && write32(m_fields.avihTotalFrames, p.firstRiffFrames) &&
                write32(m_fields.avihBufferSize, bufferSize) && write32(m_fields.strhBufferSize, bufferSize) &&
                write32(m_fields.avihMaxBytesPerSec, std::uint64_t(bufferSize) * std::uint64_t(m_framesPerSecond)) &&
                write32(m_fields.avihFlags,
                        avi::AVIF_ISINTERLEAVED | avi::AVIF_TRUSTCKTYPE | (legacyIndex ? avi::AVIF_HASINDEX : 0)));
}

void AviWriter::rollBack()
{
    m_now = m_durable;
    // Those frames are gone from the file, and the JUNK that covers the
    // others may reach past it.
    std::erase_if(m_hidden, [this](std::uint64_t at) { return at >= m_now.end; });
    if (m_coverAt && *m_coverAt >= m_now.end)
        m_coverAt.reset();
    m_coverUnsure = m_coverAt.has_value();
    if (m_legacyIndexAt && *m_legacyIndexAt >= m_now.end)
        m_legacyIndexAt.reset();
    m_segments.erase(m_segments.begin() + std::ptrdiff_t(m_now.segments), m_segments.end());
    // Nothing on the disk refers to what came after; should this fail, the
    // next chunks overwrite it.
    m_file.truncate(m_now.end);
}

bool AviWriter::fits(std::uint64_t bytes, std::uint32_t frames, std::uint64_t extra) const
{
    if (m_now.riffFinished)
        return false;
    // Each RIFF keeps room for the JUNK that ends it on a multiple of four,
    // the first also for its legacy index.
    std::uint64_t trailer = avi::alignmentBytes;
    if (m_now.riffAt == 0)
        trailer += avi::chunkHeaderBytes + avi::legacyIndexEntryBytes * std::uint64_t(m_now.firstRiffFrames + frames);
    return m_now.end + extra + bytes + trailer - m_now.riffAt <= avi::largestRiff;
}

bool AviWriter::makeRoom(std::uint64_t bytes, std::uint32_t frames, QString *error)
{
    const bool segmentFull = frames > 0 && m_now.segmentFrames == m_segments.back().capacity;
    if (!segmentFull && fits(bytes, frames))
        return true;
    // A new segment starts on a file whose checkpoint is current, so that a
    // checkpoint only ever has the last segment to complete.
    if (!checkpoint(error))
        return false;
    if (m_segments.size() == avi::superIndexEntries)
        return fail(error, EFBIG);
    const std::uint64_t segmentBytes = avi::alignmentBytes + avi::standardIndexBytes(nextCapacity());
    if (fits(bytes, frames, segmentBytes))
        return startSegment(false, error);
    if (avi::extensionHeaderBytes + segmentBytes + bytes + avi::alignmentBytes > avi::largestRiff)
        return fail(error, EFBIG);
    if (!m_now.riffFinished && !finishRiff(error))
        return false;
    return startSegment(true, error);
}

bool AviWriter::startSegment(bool newRiff, QString *error)
{
    const std::uint32_t capacity = nextCapacity();
    const std::uint64_t at = m_now.end;
    Position next = m_now;
    QByteArray bytes;
    std::uint64_t base = 0;
    if (newRiff) {
        const std::uint32_t index = avi::standardIndexBytes(capacity);
        bytes = avi::extensionHeader(avi::extensionHeaderBytes - avi::chunkHeaderBytes + index,
                                     avi::extensionHeaderBytes - avi::extensionMovi - avi::chunkHeaderBytes + index);
        next.riffAt = at;
        next.riffFinished = false;
        base = at + avi::extensionMovi + avi::chunkHeaderBytes;
    } else {
        if (at % 4)
            bytes = avi::alignment();
        base = moviAt(m_now) + avi::chunkHeaderBytes;
    }
    const std::uint64_t segmentAt = at + std::uint64_t(bytes.size());
    bytes += avi::standardIndex(capacity, base);
    // A reader finds a new RIFF by the code that starts it, where the last
    // one ends, whatever the headers say. So the code goes in only once the
    // rest is on the disk: a power cut never leaves a RIFF whose header was
    // torn across two pages, only the whole one or none.
    const qsizetype held = newRiff ? 4 : 0;
    if (!m_file.write(at + std::uint64_t(held), bytes.mid(held)) ||
        (newRiff && !(m_file.sync() && m_file.write(at, bytes.left(held))))) {
        const int writeError = errno;
        m_file.truncate(at);
        return fail(error, writeError);
    }
    m_segments.back().frames = m_now.segmentFrames;
    m_segments.push_back({segmentAt, base, capacity, 0});
    next.end = next.moviEnd = at + std::uint64_t(bytes.size());
    next.segments = m_segments.size();
    next.segmentFrames = 0;
    m_now = next;
    return true;
}

bool AviWriter::finishRiff(QString *error)
{
    const std::uint64_t at = m_now.end;
    // The next RIFF starts on a multiple of four, as the fields that
    // checkpoints rewrite must.
    QByteArray tail = at % 4 ? avi::alignment() : QByteArray();
    const std::uint64_t moviEnd = at + std::uint64_t(tail.size());
    // The legacy index is JUNK too until it is all on the disk: readers look
    // for it past the movi list whatever the RIFF's size says.
    // A reader skips a JUNK chunk only where the file reaches its end, and
    // scans for chunks where it finds none: so the file is that long on the
    // disk, and the JUNK's header there, before the entries go in.
    bool written = true;
    if (m_now.riffAt == 0) {
        const std::uint32_t legacyBytes = avi::legacyIndexEntryBytes * m_now.firstRiffFrames;
        tail += avi::junkHeader(legacyBytes);
        written = m_file.truncate(at + std::uint64_t(tail.size()) + legacyBytes) && m_file.write(at, tail) &&
                  m_file.sync();
    } else if (!tail.isEmpty()) {
        written = m_file.write(at, tail);
    }
    std::uint64_t end = at + std::uint64_t(tail.size());
    // The legacy index, made from the segments' entries on the disk, one
    // segment at a time.
    for (std::size_t i = 0; m_now.riffAt == 0 && written && i < m_now.segments; ++i) {
        const Segment &segment = m_segments[i];
        QByteArray entries(qsizetype(8) * segmentFrames(m_now, i), '\0');
        written = m_file.read(segment.at + avi::standardIndexTable, entries.data(), std::size_t(entries.size()));
        QByteArray legacy;
        legacy.reserve(2 * entries.size());
        for (qsizetype e = 0; written && e < entries.size(); e += 8) {
            const auto offset = qFromLittleEndian<quint32>(entries.constData() + e);
            const auto size = qFromLittleEndian<quint32>(entries.constData() + e + 4);
            // From the data's position to the chunk's, from the movi list's type code.
            const std::uint64_t chunk = segment.base + offset - avi::chunkHeaderBytes;
            legacy += avi::legacyIndexEntry(std::uint32_t(chunk - (m_fields.movi + avi::chunkHeaderBytes)),
                                            size & ~avi::notKeyFrame, (size & avi::notKeyFrame) == 0);
        }
        written = written && m_file.write(end, legacy);
        end += std::uint64_t(legacy.size());
    }
    if (!written) {
        const int writeError = errno;
        m_file.truncate(at);
        return fail(error, writeError);
    }
    if (m_now.riffAt == 0)
        m_legacyIndexAt = moviEnd;
    m_now.moviEnd = moviEnd;
    m_now.end = end;
    m_now.riffFinished = true;
    return checkpoint(error);
}

bool AviWriter::close(QString *error)
{
    if (!m_file.isOpen())
        return true;
    bool finished = checkpoint(error);
    if (finished && m_now.riffAt == 0 && !m_now.riffFinished)
        finished = finishRiff(error);
    const bool closed = m_file.close();
    if (finished && !closed)
        return fail(error, errno);
    return finished;
}

std::uint64_t AviWriter::moviAt(const Position &position) const
{
    return position.riffAt == 0 ? m_fields.movi : position.riffAt + avi::extensionMovi;
}

std::uint32_t AviWriter::segmentFrames(const Position &position, std::size_t segment) const
{
    return segment + 1 == position.segments ? position.segmentFrames : m_segments[segment].frames;
}

std::uint32_t AviWriter::nextCapacity() const
{
    return std::min(largestSegmentCapacity, 2 * m_segments.back().capacity);
}
