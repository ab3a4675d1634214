#include "capture/service/mp4/Mp4Writer.h"

#include "base/ErrnoText.h"
#include "base/Failure.h"
#include "capture/service/avi/AviWriter.h"
#include "capture/service/avi/CarryOnFile.h"

#include <QFileInfo>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <limits>

namespace {

constexpr std::uint64_t boxHeaderBytes = 8;

QByteArray freeBoxHeader(std::uint64_t size)
{
    QByteArray header(int(boxHeaderBytes), '\0');
    qToBigEndian(std::uint32_t(size), header.data());
    header.replace(4, 4, "free");
    return header;
}

// How many bytes of free box to put after a region's body of so many bytes
// at at: none, or at least a box header's worth, so that the region ends on
// a multiple of 4 and reaches at least to extent.
std::uint64_t fillerBytes(std::uint64_t at, std::uint64_t body, std::uint64_t extent)
{
    std::uint64_t filler = extent > at + body ? extent - (at + body) : 0;
    if (filler == 0 && (at + body) % 4 == 0)
        return 0;
    filler = std::max(filler, boxHeaderBytes);
    return filler + (4 - (at + body + filler) % 4) % 4;
}

QByteArray fillerBox(std::uint64_t bytes)
{
    return bytes == 0 ? QByteArray() : freeBoxHeader(bytes) + QByteArray(qsizetype(bytes - boxHeaderBytes), '\0');
}

} // namespace

std::unique_ptr<Mp4Writer> Mp4Writer::create(const QString &path, const RunMark &mark, std::unique_ptr<Mp4Muxer> muxer,
                                             QString *error, QString *keptAs)
{
    QByteArray start = muxer->take();
    if (!mark.isNull())
        start += freeBoxHeader(boxHeaderBytes + RunMark::taggedBytes) + mark.tagged();
    start += fillerBox(fillerBytes(0, std::uint64_t(start.size()), 0));
    int createError = 0;
    DurableFile file = DurableFile::create(path, start, &createError, keptAs);
    if (!file.isOpen()) {
        if (error)
            *error = createError == EBUSY ? QStringLiteral("another program is writing it") : errnoText(createError);
        return nullptr;
    }
    return std::unique_ptr<Mp4Writer>(new Mp4Writer(std::move(file), std::move(muxer), std::uint64_t(start.size())));
}

std::unique_ptr<Mp4Writer> Mp4Writer::carryOn(const QString &path, const RunMark &mark,
                                              std::unique_ptr<Mp4Muxer> muxer, QString *error)
{
    DurableFile file = carryOn::open(path, mark, error);
    if (!file.isOpen())
        return nullptr;
    const QByteArray start = muxer->take();
    std::unique_ptr<Mp4Writer> writer(new Mp4Writer(std::move(file), std::move(muxer), 0));
    if (!writer->readBack(path, mark, start, error)) {
        // Closed as it stands: the destructor would finish it.
        writer->m_file.close();
        return nullptr;
    }
    if (!writer->m_file.truncate(writer->m_end) || !writer->m_file.sync()) {
        ::fail(error, QStringLiteral("cannot write on %1: %2").arg(QFileInfo(path).fileName(), errnoText(errno)));
        writer->m_file.close();
        return nullptr;
    }
    writer->m_extent = writer->m_end;
    return writer;
}

bool Mp4Writer::readBack(const QString &path, const RunMark &mark, const QByteArray &start, QString *error)
{
    std::uint64_t fileSize = 0;
    if (!m_file.length(&fileSize))
        return ::fail(error, carryOn::unreadable(path, errno));
    carryOn::Pieces read{m_file, fileSize};
    bool &readable = read.readable;
    // A box's type and size, or none where it does not fit in the file.
    struct Box {
        QByteArray type;
        std::uint64_t size = 0;
    };
    const auto boxAt = [&](std::uint64_t at) -> std::optional<Box> {
        const QByteArray header = read(at, boxHeaderBytes);
        if (!readable) {
            readable = true;
            return std::nullopt;
        }
        Box box{header.mid(4), qFromBigEndian<quint32>(header.constData())};
        if (box.size == 1) {
            const QByteArray large = read(at + boxHeaderBytes, 8);
            box.size = readable ? qFromBigEndian<quint64>(large.constData()) : 0;
            readable = true;
        }
        if (box.size < boxHeaderBytes || at + box.size > fileSize)
            return std::nullopt;
        return box;
    };

    // Whose it is: the mark right after the file's ftyp and moov.
    const std::optional<Box> ftyp = boxAt(0);
    const std::optional<Box> moov = ftyp && ftyp->type == "ftyp" ? boxAt(ftyp->size) : std::nullopt;
    if (!moov || moov->type != "moov")
        return ::fail(error, carryOn::notOurs(path));
    const std::uint64_t markAt = ftyp->size + moov->size;
    const std::optional<Box> markBox = boxAt(markAt);
    const std::optional<RunMark> found =
        markBox && markBox->type == "free" && markBox->size == boxHeaderBytes + RunMark::taggedBytes
            ? RunMark::fromTagged(read(markAt + boxHeaderBytes, RunMark::taggedBytes))
            : std::nullopt;
    if (!found)
        return ::fail(error, carryOn::notOurs(path));
    if (!(*found == mark))
        return ::fail(error, carryOn::otherRun(path));
    // Its stream: the start this muxer makes, byte for byte.
    if (markAt != std::uint64_t(start.size()) || read(0, markAt) != start)
        return ::fail(error, carryOn::otherFormat(path));

    // The fragments shown, each a moof and its mdat between free boxes, up
    // to the first box that does not fit (a region torn by a kill) or a
    // free box that still hides a fragment (one never shown).
    const auto damaged = [&] { return ::fail(error, carryOn::damaged(path)); };
    int frames = 0;
    int fragments = 0;
    std::uint64_t at = markAt + markBox->size;
    for (std::optional<Box> box; (box = boxAt(at));) {
        if (box->type == "free") {
            if (box->size > boxHeaderBytes && read(at + 12, 4) == "moof")
                break;
        } else if (box->type == "moof") {
            const QByteArray moof = read(at, box->size);
            const std::optional<Box> mdat = boxAt(at + box->size);
            if (!readable || !mdat || mdat->type != "mdat")
                return damaged();
            // Its frames: the sample counts of its track runs.
            int samples = -1;
            for (qsizetype child = 8; child + 8 <= moof.size();) {
                const auto size = qsizetype(qFromBigEndian<quint32>(moof.constData() + child));
                if (size < 8 || child + size > moof.size())
                    return damaged();
                if (moof.mid(child + 4, 4) == "traf") {
                    for (qsizetype run = child + 8; run + 8 <= child + size;) {
                        const auto runSize = qsizetype(qFromBigEndian<quint32>(moof.constData() + run));
                        if (runSize < 8 || run + runSize > child + size)
                            return damaged();
                        if (moof.mid(run + 4, 4) == "trun" && runSize >= 16)
                            samples = std::max(samples, 0) + int(qFromBigEndian<quint32>(moof.constData() + run + 12));
                        run += runSize;
                    }
                }
                child += size;
            }
            if (samples <= 0)
                return damaged();
            frames += samples;
            ++fragments;
            box->size += mdat->size;
        } else {
            return damaged();
        }
        at += box->size;
    }
    // Regions end on a multiple of 4, the field a checkpoint rewrites with
    // them.
    if (at % 4)
        return damaged();
    m_end = at;
    m_frames = m_durableFrames = frames;
    m_muxer->continueAfter(frames, fragments);
    return true;
}

Mp4Writer::Mp4Writer(DurableFile file, std::unique_ptr<Mp4Muxer> muxer, std::uint64_t end)
    : m_file(std::move(file)), m_muxer(std::move(muxer)), m_end(end), m_extent(end),
      m_lastCheckpoint(Clock::now())
{
}

Mp4Writer::~Mp4Writer()
{
    if (m_file.isOpen())
        close(nullptr);
}

bool Mp4Writer::fail(QString *error, int errorNumber)
{
    if (error)
        *error = errnoText(errorNumber);
    return false;
}

bool Mp4Writer::addFrame(const EncodedFrame &frame, QString *error)
{
    if (!m_file.isOpen() || m_finished)
        return fail(error, EBADF);
    // A fragment the disk could not take yet goes first.
    if (!m_unwritten.isEmpty() && !writeRegion(error))
        return false;
    // What the fragment's boxes may take besides the frames.
    constexpr std::uint64_t headroom = 1 << 20;
    if (!AviWriter::leavesFloor(m_file, m_pendingBytes + std::uint64_t(frame.data.size()) + headroom, error))
        return false;
    // The first frame at once, so that a capture killed in its first second
    // has it.
    const std::optional<Clock::time_point> due = checkpointDue();
    const bool checkpointNow = m_frames == 0 || std::uint32_t(m_frames + 1 - m_durableFrames) >= checkpointFrames ||
                               (due && Clock::now() >= *due);
    // A frame that brings a checkpoint gets a fragment of its own, after
    // the frames before it: should the disk not take the region, that
    // fragment alone is dropped, and the frame with it, while the frames
    // accepted before wait in memory.
    if (checkpointNow && m_frames != m_durableFrames) {
        if (!m_muxer->endFragment(error))
            return false;
        m_unwritten += m_muxer->take();
    }
    const qsizetype accepted = m_unwritten.size();
    if (!m_muxer->addFrame(frame, error))
        return false;
    ++m_frames;
    m_pendingBytes += std::uint64_t(frame.data.size());
    if (!checkpointNow)
        return true;
    if (checkpoint(error))
        return true;
    m_unwritten.truncate(accepted);
    --m_frames;
    m_pendingBytes -= std::uint64_t(frame.data.size());
    return false;
}

std::optional<Mp4Writer::Clock::time_point> Mp4Writer::checkpointDue() const
{
    if (m_frames == m_durableFrames)
        return std::nullopt;
    return m_lastCheckpoint + checkpointInterval;
}

bool Mp4Writer::checkpoint(QString *error)
{
    if (!m_file.isOpen() || m_finished)
        return fail(error, EBADF);
    if (m_frames != m_durableFrames && !(m_muxer->endFragment(error) && writeRegion(error)))
        return false;
    m_lastCheckpoint = Clock::now();
    return true;
}

bool Mp4Writer::close(QString *error)
{
    if (!m_file.isOpen())
        return fail(error, EBADF);
    bool finished = true;
    if (!m_finished) {
        m_finished = true;
        finished = m_muxer->finish(error) && writeRegion(error);
        if (!finished)
            m_frames = m_durableFrames; // the disk never took them
    }
    if (!m_file.close() && finished)
        return fail(error, errno);
    return finished;
}

bool Mp4Writer::writeRegion(QString *error)
{
    m_unwritten += m_muxer->take();
    const QByteArray &body = m_unwritten;
    if (body.isEmpty())
        return true;
    const std::uint64_t at = m_end;
    const std::uint64_t bodyBytes = boxHeaderBytes + std::uint64_t(body.size());
    const std::uint64_t filler = fillerBytes(at, bodyBytes, m_extent);
    const std::uint64_t size = bodyBytes + filler;
    if (size > std::numeric_limits<std::uint32_t>::max())
        return fail(error, EFBIG);
    // Hidden inside one free box until all of it is on the disk; then shown.
    const QByteArray region = freeBoxHeader(size) + body + fillerBox(filler);
    if (!m_file.write(at, region) || !m_file.sync() || !m_file.write(at, freeBoxHeader(boxHeaderBytes)) ||
        !m_file.sync()) {
        const int writeError = errno;
        // Should the truncation fail too, the next region reaches over what
        // is left.
        if (m_file.truncate(at))
            m_extent = at;
        else
            m_extent = std::max(m_extent, at + size);
        return fail(error, writeError);
    }
    m_end = m_extent = at + size;
    m_unwritten.clear();
    m_pendingBytes = 0;
    m_durableFrames = m_frames;
    return true;
}
