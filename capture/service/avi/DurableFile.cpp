#include "capture/service/avi/DurableFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

DurableFile::Observer &observer()
{
    static DurableFile::Observer instance;
    return instance;
}

// Passes a result on, telling the observer of a change.
bool changed(bool succeeded)
{
    if (succeeded && observer())
        observer()();
    return succeeded;
}

// Reads or writes all of a range, through short transfers and signals. A
// transfer that moves nothing (the end of the file, for a read) is EIO.
template <typename Transfer, typename Byte>
bool everyByte(Transfer transfer, int fd, Byte *data, std::size_t size, std::uint64_t at)
{
    while (size > 0) {
        const ssize_t n = transfer(fd, data, size, off_t(at));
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
        size -= std::size_t(n);
        at += std::uint64_t(n);
    }
    return true;
}

} // namespace

DurableFile::Observer DurableFile::setObserver(Observer observer)
{
    return std::exchange(::observer(), std::move(observer));
}

DurableFile DurableFile::create(const QString &path, const QByteArray &contents, int *errorNumber)
{
    const auto failed = [errorNumber] {
        *errorNumber = errno;
        return DurableFile();
    };
    // Replace what a link points to, as writing through the link would.
    const QFileInfo link(path);
    const QFileInfo info(link.isSymLink() && link.exists() ? link.canonicalFilePath() : path);
    const QByteArray name = QFile::encodeName(info.absoluteFilePath());
    struct stat old {};
    const bool exists = ::stat(name.constData(), &old) == 0;
    // The rename would replace even a file the user may not write.
    if (exists && ::access(name.constData(), W_OK) != 0)
        return failed();

    QByteArray temporary;
    UniqueFd fd;
    do {
        temporary = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                                      QStringLiteral(".part-") +
                                      QString::number(QRandomGenerator::global()->generate(), 16));
        fd = UniqueFd(::open(temporary.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    } while (!fd && errno == EEXIST);
    const bool inPlace = !fd && (errno == EACCES || errno == EPERM) && exists;
    if (inPlace) // a folder we may not add to, holding a file we may write
        fd = UniqueFd(::open(name.constData(), O_RDWR | O_TRUNC | O_CLOEXEC));
    if (!fd)
        return failed();
    changed(true);
    if (exists && !inPlace)
        ::fchmod(fd.get(), old.st_mode & 0777); // keeps the old file's permissions; at worst the default

    DurableFile file(std::move(fd));
    if (!file.write(0, contents) || !file.sync() || (!inPlace && ::rename(temporary.constData(), name.constData()) != 0)) {
        *errorNumber = errno;
        if (!inPlace)
            ::unlink(temporary.constData());
        return {};
    }
    if (!inPlace) {
        // Puts the new name on the disk too. Should that fail, the capture
        // still works; only a power cut could bring back the old file.
        const UniqueFd folder(::open(QFile::encodeName(info.absolutePath()).constData(),
                                     O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder)
            ::fsync(folder.get());
    }
    return file;
}

bool DurableFile::write(std::uint64_t at, const QByteArray &bytes)
{
    return write(at, bytes.constData(), std::size_t(bytes.size()));
}

bool DurableFile::write(std::uint64_t at, const char *data, std::size_t size)
{
    return changed(everyByte(::pwrite, m_fd.get(), data, size, at));
}

bool DurableFile::read(std::uint64_t at, char *data, std::size_t size)
{
    return everyByte(::pread, m_fd.get(), data, size, at);
}

bool DurableFile::truncate(std::uint64_t size) { return changed(::ftruncate(m_fd.get(), off_t(size)) == 0); }

bool DurableFile::sync() { return changed(::fdatasync(m_fd.get()) == 0); }

bool DurableFile::close() { return m_fd.close() == 0; }
