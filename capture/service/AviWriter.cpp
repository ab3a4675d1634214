#include "capture/service/AviWriter.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Little-endian fields, as RIFF stores them.
class Bytes {
public:
    Bytes &u16(std::uint16_t v)
    {
        const char b[2] = {char(v), char(v >> 8)};
        m_data.append(b, 2);
        return *this;
    }
    Bytes &u32(std::uint32_t v)
    {
        const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
        m_data.append(b, 4);
        return *this;
    }
    Bytes &fcc(const char (&code)[5]) { return u32(fourCC(code[0], code[1], code[2], code[3])); }
    Bytes &raw(const QByteArray &bytes)
    {
        m_data.append(bytes);
        return *this;
    }
    Bytes &zeros(int count)
    {
        m_data.append(count, '\0');
        return *this;
    }
    // A chunk: its code, its size and its data, padded to an even length.
    Bytes &chunk(const char (&code)[5], const Bytes &data)
    {
        fcc(code).u32(data.size()).raw(data.data());
        return data.size() % 2 ? zeros(1) : *this;
    }
    Bytes &list(const char (&type)[5], const Bytes &content)
    {
        fcc("LIST").u32(4 + content.size()).fcc(type);
        return raw(content.data());
    }
    const QByteArray &data() const { return m_data; }
    std::uint32_t size() const { return std::uint32_t(m_data.size()); }

private:
    QByteArray m_data;
};

constexpr std::uint32_t AVIF_HASINDEX = 0x10;
constexpr std::uint32_t AVIF_ISINTERLEAVED = 0x100;
constexpr std::uint32_t AVIIF_KEYFRAME = 0x10;

// Offsets of the fields that close fills in, from the start of the file.
constexpr off_t riffSizeAt = 4;
constexpr off_t avihAt = 24; // the avih chunk header
constexpr off_t maxBytesPerSecAt = avihAt + 8 + 4;
constexpr off_t totalFramesAt = avihAt + 8 + 16;
constexpr off_t avihBufferSizeAt = avihAt + 8 + 28;
constexpr off_t strhAt = avihAt + 8 + 56 + 12;
constexpr off_t lengthAt = strhAt + 8 + 32;
constexpr off_t strhBufferSizeAt = strhAt + 8 + 36;

// RIFF sizes are 32 bits.
constexpr std::uint64_t largestFile = 0xFFFF'FFF0ull;

bool writeAll(int fd, const char *data, size_t size, off_t at)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, at);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        size -= size_t(n);
        at += n;
    }
    return true;
}

bool writeAll(int fd, const QByteArray &bytes, off_t at)
{
    return writeAll(fd, bytes.constData(), size_t(bytes.size()), at);
}

bool writeU32(int fd, std::uint32_t value, off_t at)
{
    return writeAll(fd, Bytes().u32(value).data(), at);
}

} // namespace

std::unique_ptr<AviWriter> AviWriter::create(const QString &path, const StreamFormat &format,
                                             int framesPerSecond, QString *error)
{
    UniqueFd fd(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return nullptr;
    }
    std::unique_ptr<AviWriter> writer(new AviWriter(std::move(fd), path, format, framesPerSecond));
    if (!writer->writeHeaders(error))
        return nullptr;
    return writer;
}

AviWriter::AviWriter(UniqueFd fd, QString path, const StreamFormat &format, int framesPerSecond)
    : m_fd(std::move(fd)), m_path(std::move(path)), m_format(format), m_framesPerSecond(framesPerSecond)
{
}

AviWriter::~AviWriter()
{
    if (m_fd)
        close(nullptr);
}

bool AviWriter::fail(QString *error, const QString &what, int errorNumber)
{
    if (error)
        *error = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errorNumber));
    return false;
}

bool AviWriter::writeHeaders(QString *error)
{
    const auto width = std::uint32_t(m_format.width);
    const auto height = std::uint32_t(m_format.height);
    const std::uint32_t imageSize = width * height * 3;

    Bytes strf;
    strf.u32(40 + std::uint32_t(m_format.extradata.size()))
        .u32(width)
        .u32(height) // positive: rows bottom-up, as uncompressed frames are stored
        .u16(1)
        .u16(m_format.bitCount)
        .u32(m_format.compression)
        .u32(imageSize)
        .u32(0)
        .u32(0)
        .u32(0)
        .u32(0)
        .raw(m_format.extradata);

    Bytes strh;
    strh.fcc("vids")
        .u32(m_format.compression ? m_format.compression : fourCC('D', 'I', 'B', ' '))
        .u32(0)      // flags
        .u16(0)      // priority
        .u16(0)      // language
        .u32(0)      // initial frames
        .u32(1)      // scale
        .u32(std::uint32_t(m_framesPerSecond)) // rate: frames per second = rate / scale
        .u32(0)      // start
        .u32(0)      // length, filled in at close
        .u32(0)      // suggested buffer size, filled in at close
        .u32(0xFFFFFFFF) // quality: the default
        .u32(0)      // sample size: frames vary
        .u16(0)
        .u16(0)
        .u16(std::uint16_t(width))
        .u16(std::uint16_t(height));

    Bytes avih;
    avih.u32(std::uint32_t(1000000 / std::max(m_framesPerSecond, 1)))
        .u32(0) // max bytes per second, filled in at close
        .u32(0) // padding granularity
        .u32(AVIF_HASINDEX | AVIF_ISINTERLEAVED)
        .u32(0) // total frames, filled in at close
        .u32(0) // initial frames
        .u32(1) // streams
        .u32(0) // suggested buffer size, filled in at close
        .u32(width)
        .u32(height)
        .zeros(16);

    Bytes strl;
    strl.chunk("strh", strh).chunk("strf", strf);
    Bytes hdrl;
    hdrl.chunk("avih", avih).list("strl", strl);
    Bytes header;
    header.fcc("RIFF").u32(0).fcc("AVI ").list("hdrl", hdrl);

    m_moviOffset = header.size();
    header.fcc("LIST").u32(4).fcc("movi");
    m_end = header.size();

    if (!writeAll(m_fd.get(), header.data(), 0))
        return fail(error, QStringLiteral("Cannot write the file header"), errno);
    return true;
}

bool AviWriter::addFrame(const EncodedFrame &frame, QString *error)
{
    if (!m_fd)
        return fail(error, QStringLiteral("The capture file is closed"), EBADF);
    const auto size = std::uint32_t(frame.data.size());
    const std::uint64_t chunkSize = 8 + size + (size % 2);
    const std::uint64_t indexSize = 8 + 16 * (m_index.size() + 1);
    if (m_end + chunkSize + indexSize > largestFile)
        return fail(error, QStringLiteral("The capture file is full"), EFBIG);

    Bytes chunk;
    chunk.fcc("00dc").u32(size).raw(frame.data);
    if (size % 2)
        chunk.zeros(1);
    if (!writeAll(m_fd.get(), chunk.data(), off_t(m_end))) {
        const int writeError = errno;
        // Drop whatever part of the chunk reached the file.
        // Should that fail too, the next frame or the index overwrites it.
        [[maybe_unused]] const int truncated = ::ftruncate(m_fd.get(), off_t(m_end));
        return fail(error, QStringLiteral("Cannot write a frame"), writeError);
    }
    m_index.push_back({std::uint32_t(m_end - (m_moviOffset + 8)), size, frame.keyFrame});
    m_end += chunkSize;
    m_largestFrame = std::max(m_largestFrame, size);
    return true;
}

bool AviWriter::close(QString *error)
{
    if (!m_fd)
        return true;
    const int fd = m_fd.get();

    Bytes index;
    index.fcc("idx1").u32(std::uint32_t(16 * m_index.size()));
    for (const IndexEntry &entry : m_index)
        index.fcc("00dc").u32(entry.keyFrame ? AVIIF_KEYFRAME : 0).u32(entry.offset).u32(entry.size);

    const auto frames = std::uint32_t(m_index.size());
    const std::uint32_t bufferSize = m_largestFrame + 8;
    const std::uint64_t fileEnd = m_end + index.size();
    bool written = writeAll(fd, index.data(), off_t(m_end)) &&
                   writeU32(fd, std::uint32_t(fileEnd - 8), riffSizeAt) &&
                   writeU32(fd, std::uint32_t(m_end - m_moviOffset - 8), off_t(m_moviOffset + 4)) &&
                   writeU32(fd, frames, totalFramesAt) && writeU32(fd, frames, lengthAt) &&
                   writeU32(fd, bufferSize, avihBufferSizeAt) && writeU32(fd, bufferSize, strhBufferSizeAt) &&
                   writeU32(fd, bufferSize * std::uint32_t(m_framesPerSecond), maxBytesPerSecAt) &&
                   ::fdatasync(fd) == 0;
    const int writeError = errno;
    const bool closed = m_fd.close() == 0;
    if (!written)
        return fail(error, QStringLiteral("Cannot finish %1").arg(m_path), writeError);
    if (!closed)
        return fail(error, QStringLiteral("Cannot finish %1").arg(m_path), errno);
    return true;
}
